// The output writer: the main thread hands output frames over with one host copy and goes on;
// a writer thread of its own writes them to the output file in hand-over order.
//
// Two slots are used alternately (0, 1, 0, ...). A slot cycles empty (ready 0) -> filled by the
// producer (ready 1, count, last) -> written and freed by the writer (ready 0, count 0, last 0).
// When both slots hold unwritten frames the producer waits until the writer frees the next one.
// The writer ends after writing a frame marked last, or when it finds the next slot empty and
// done set; either way every frame handed over before is written first.
//
// An earlier run's file is not truncated when it is opened but when the writer takes the first
// frame: a run that stops or fails before it has an output leaves the earlier one as it was.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

struct FloatWriterSlot {
    float* data;              // pinned host buffer of `capacity` floats; null when frames are empty
    std::uint64_t count;      // floats held; 0 when empty
    std::uint64_t capacity;   // floats `data` holds: the frame size
    std::int32_t ready;       // 1 while the slot holds a frame not yet written
    std::int32_t last;        // 1 when the frame is the one of the final time step
};

// `mutex` guards every slot's count, ready and last, both indices, done, frames_submitted and
// short_writes. data, capacity and file are set before the writer thread starts.
struct FloatWriterContext {
    FloatWriterSlot slot[2];
    std::int32_t consumer_index;    // slot the writer takes next; changed by the writer only
    std::int32_t producer_index;    // slot the producer fills next; changed by the producer only
    pthread_mutex_t mutex;
    pthread_cond_t cond_ready;      // a slot became ready, or done was set
    pthread_cond_t cond_space;      // the writer freed a slot
    FILE* file;
    std::int32_t done;              // set by the main thread at the end of the run
    std::int32_t frames_submitted;  // frames handed over so far
    std::int32_t short_writes;      // frames the writer could not write whole
    std::uint64_t whole_bytes;      // bytes of the frames written and flushed whole
    std::int32_t emptied;           // 1 once the writer took the first frame and emptied the file
};

// The writer thread's entry; `argument` is the FloatWriterContext. Returns null.
void* float_writer_thread(void* argument);

// The producer steps: wait for the next slot to be free, copy `count` floats of `frame` into it
// (at most its capacity, with a warning), mark it ready and wake the writer. Main thread only.
void fill_float_buffer(FloatWriterContext* context, const float* frame, std::uint64_t count, std::int32_t last);

// Allocates both slots of `frame_size` floats, the mutex and the condition variables, opens
// `file_name` for writing (created when missing, not truncated) and starts the writer thread. On
// failure prints "Failed to initialize float writer: " on standard error with the reason (after
// the file name when the file did not open), releases what it had set up and returns false.
bool start_float_writer(FloatWriterContext* context, pthread_t* thread, std::uint64_t frame_size, const char* file_name);

// False once a frame could not be written whole: the writer then writes no later frame (a gap
// would shift every later frame in time), and the run should stop. Main thread only.
bool float_writer_healthy(FloatWriterContext* context);

// Sets done, wakes and joins the writer, closes the file (after a failed write cut back to the
// frames written whole, so "genout.dat" never ends in a torn frame; after a completed run that
// had no frame, such as one of no steps, emptied) and releases the slots, the mutex and the
// condition variables. False, after a message on standard error, when any frame was written
// short.
bool stop_float_writer(FloatWriterContext* context, pthread_t thread, bool run_completed);
