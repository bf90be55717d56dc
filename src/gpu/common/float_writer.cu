#include "gpu/common/float_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "gpu/common/cuda_check.h"

namespace {

const char* const truncation_warning = "Warning: Float array size (%zu) exceeds buffer capacity (%zu), truncating\n";
const char* const short_write_warning = "Warning: Only wrote %zu of %zu floats\n";
const char* const start_failure_text = "Failed to initialize float writer";
const char* const open_failure_message = "Failed to initialize float writer: %s: %s\n";
const char* const flush_warning = "Warning: Could not write a frame to genout.dat: %s\n";
const char* const short_writes_error =
    "Error: %d output frame(s) could not be written to genout.dat; it holds the frames written whole before "
    "them\n";
const char* const truncate_failure_message = "Error: genout.dat could not be cut back to whole frames: %s\n";
const char* const empty_failure_message = "Error: the earlier genout.dat could not be emptied: %s\n";

// Frames of 0 floats need no storage: the slot keeps a null buffer, so the outcome does not
// hang on what the runtime returns for a pinned allocation of 0 bytes.
bool allocate_slot(FloatWriterSlot* slot, std::uint64_t frame_size) {
    slot->data = nullptr;
    if (frame_size > 0) {
        cudaMallocHost(&slot->data, frame_size * sizeof(float));
        if (slot->data == nullptr) {
            return false;
        }
    }
    slot->count = 0;
    slot->capacity = frame_size;
    slot->ready = 0;
    slot->last = 0;
    return true;
}

bool release_slot(FloatWriterSlot* slot) {
    if (slot->data == nullptr) {
        return true;
    }
    const bool released = cuda_succeeded(cudaFreeHost(slot->data), "cudaFreeHost of a writer slot", 0);
    slot->data = nullptr;
    return released;
}

// Closing flushes what the stream still buffers, which after a failed write may be the head of
// a torn frame: a regular file is cut back to the frames written whole once it is closed.
void close_whole_frames(FloatWriterContext* context) {
    struct stat status;
    const bool cut_back = context->short_writes > 0 && fstat(fileno(context->file), &status) == 0 &&
                          S_ISREG(status.st_mode);
    const int descriptor = cut_back ? dup(fileno(context->file)) : -1;
    std::fclose(context->file);
    context->file = nullptr;
    if (descriptor >= 0) {
        if (ftruncate(descriptor, static_cast<off_t>(context->whole_bytes)) != 0)
            std::fprintf(stderr, truncate_failure_message, std::strerror(errno));
        close(descriptor);
    }
}

// A device (as in the writer's tests) has nothing to empty.
bool empty_regular_file(std::FILE* file) {
    struct stat status;
    const int descriptor = fileno(file);
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || ftruncate(descriptor, 0) == 0)
        return true;
    std::fprintf(stderr, empty_failure_message, std::strerror(errno));
    return false;
}

// False when the frame is not written whole. After a failure nothing more is written: the file
// keeps only the frames before it.
bool write_frame(FloatWriterContext* context, const FloatWriterSlot* slot) {
    if (context->short_writes > 0)
        return slot->count == 0;
    // The first frame, even one of no floats, begins this run's output: only now does an earlier
    // run's file give way. Old bytes past the new frames would read as frames.
    if (context->emptied == 0) {
        context->emptied = 1;
        if (!empty_regular_file(context->file))
            return false;
    }
    if (slot->count == 0)
        return true;
    const std::size_t written = std::fwrite(slot->data, sizeof(float), slot->count, context->file);
    if (written != slot->count) {
        std::fprintf(stderr, short_write_warning, written, static_cast<std::size_t>(slot->count));
        return false;
    }
    if (std::fflush(context->file) != 0) {
        // A frame smaller than the stream's buffer is accepted whole by fwrite and only fails on
        // its way to the file (a full disk): it is lost all the same.
        std::fprintf(stderr, flush_warning, std::strerror(errno));
        return false;
    }
    context->whole_bytes += slot->count * sizeof(float);
    return true;
}

}  // namespace

bool float_writer_healthy(FloatWriterContext* context) {
    pthread_mutex_lock(&context->mutex);
    const bool healthy = context->short_writes == 0;
    pthread_mutex_unlock(&context->mutex);
    return healthy;
}

void* float_writer_thread(void* argument) {
    FloatWriterContext* context = static_cast<FloatWriterContext*>(argument);
    for (;;) {
        pthread_mutex_lock(&context->mutex);
        FloatWriterSlot* slot = &context->slot[context->consumer_index];
        while (slot->ready == 0) {
            if (context->done != 0) {
                pthread_mutex_unlock(&context->mutex);
                return nullptr;
            }
            pthread_cond_wait(&context->cond_ready, &context->mutex);
            slot = &context->slot[context->consumer_index];
        }
        // The write happens under the mutex, so a producer arriving meanwhile waits for it to end.
        if (!write_frame(context, slot))
            ++context->short_writes;
        const std::int32_t last = slot->last;
        slot->count = 0;
        slot->ready = 0;
        slot->last = 0;
        context->consumer_index = (context->consumer_index + 1) % 2;
        pthread_cond_signal(&context->cond_space);
        pthread_mutex_unlock(&context->mutex);
        if (last != 0) {
            return nullptr;
        }
    }
}

void fill_float_buffer(FloatWriterContext* context, const float* frame, std::uint64_t count, std::int32_t last) {
    pthread_mutex_lock(&context->mutex);
    FloatWriterSlot* slot = &context->slot[context->producer_index];
    while (slot->ready != 0) {
        pthread_cond_wait(&context->cond_space, &context->mutex);
    }
    if (count > slot->capacity) {
        std::printf(truncation_warning, static_cast<std::size_t>(count), static_cast<std::size_t>(slot->capacity));
        count = slot->capacity;
    }
    if (count > 0) {
        std::memcpy(slot->data, frame, count * sizeof(float));
    }
    slot->count = count;
    slot->ready = 1;
    slot->last = last;
    ++context->frames_submitted;
    context->producer_index = (context->producer_index + 1) % 2;
    pthread_cond_signal(&context->cond_ready);
    pthread_mutex_unlock(&context->mutex);
}

bool start_float_writer(FloatWriterContext* context, pthread_t* thread, std::uint64_t frame_size, const char* file_name) {
    if (!allocate_slot(&context->slot[0], frame_size)) {
        std::perror(start_failure_text);
        return false;
    }
    if (!allocate_slot(&context->slot[1], frame_size)) {
        const int allocation_error = errno;
        release_slot(&context->slot[0]);
        errno = allocation_error;
        std::perror(start_failure_text);
        return false;
    }
    context->consumer_index = 0;
    context->producer_index = 0;
    context->done = 0;
    context->frames_submitted = 0;
    context->short_writes = 0;
    context->whole_bytes = 0;
    context->emptied = 0;
    pthread_mutex_init(&context->mutex, nullptr);
    pthread_cond_init(&context->cond_ready, nullptr);
    pthread_cond_init(&context->cond_space, nullptr);
    // Not truncated here: the writer empties it when it takes the first frame.
    const int descriptor = open(file_name, O_WRONLY | O_CREAT, 0666);
    context->file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
    if (context->file == nullptr) {
        // The message names why the file did not open, not what the releases left in errno.
        const int open_error = errno;
        if (descriptor >= 0)
            close(descriptor);
        release_slot(&context->slot[0]);
        release_slot(&context->slot[1]);
        pthread_mutex_destroy(&context->mutex);
        pthread_cond_destroy(&context->cond_ready);
        pthread_cond_destroy(&context->cond_space);
        std::fflush(stdout);
        std::fprintf(stderr, open_failure_message, file_name, std::strerror(open_error));
        return false;
    }
    pthread_create(thread, nullptr, float_writer_thread, context);
    return true;
}

bool stop_float_writer(FloatWriterContext* context, pthread_t thread, bool run_completed) {
    pthread_mutex_lock(&context->mutex);
    context->done = 1;
    pthread_cond_signal(&context->cond_ready);
    pthread_mutex_unlock(&context->mutex);
    pthread_join(thread, nullptr);
    // The writer has been joined, so its fields can be read without the mutex. A completed run
    // without a frame has an empty output.
    const bool emptied = !run_completed || context->emptied != 0 || context->file == nullptr ||
                         empty_regular_file(context->file);
    if (context->file != nullptr) {
        close_whole_frames(context);
    }
    const bool slot_0_released = release_slot(&context->slot[0]);
    const bool slot_1_released = release_slot(&context->slot[1]);
    pthread_mutex_destroy(&context->mutex);
    pthread_cond_destroy(&context->cond_ready);
    pthread_cond_destroy(&context->cond_space);
    if (context->short_writes > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, short_writes_error, context->short_writes);
        return false;
    }
    return emptied && slot_0_released && slot_1_released;
}
