#include "gpu/common/float_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support/console_capture.h"
#include "test_support/temp_directory.h"

namespace {

class FloatWriterTest : public testing::Test {
protected:
    void SetUp() override { directory = enter_temp_directory(); }
    void TearDown() override { leave_temp_directory(directory); }
    TempDirectory directory;
};

std::vector<float> frame_of(int frame_number, std::size_t size) {
    std::vector<float> frame(size);
    for (std::size_t i = 0; i < size; ++i) {
        frame[i] = static_cast<float>(frame_number * 1000 + static_cast<int>(i));
    }
    return frame;
}

std::vector<float> floats_in(const std::string& file_name) {
    const std::vector<char> bytes = read_whole_file(file_name);
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) {
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    }
    return values;
}

std::vector<float> concatenation(const std::vector<int>& frame_numbers, std::size_t size) {
    std::vector<float> all;
    for (int n : frame_numbers) {
        const std::vector<float> frame = frame_of(n, size);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

struct RunCase {
    const char* name;
    int nT;
    int modT;
    std::vector<int> frames_in_file;  // the steps t whose frames the file holds
};

// The output steps of a time loop: a frame at every t with t % modT == 0, the one at
// t == nT - 1 marked last. The writer must end on the last frame or on done, after writing
// every frame handed over before.
TEST_F(FloatWriterTest, WritesEveryOutputStepInHandOverOrder) {
    const std::size_t frame_size = 5;
    const RunCase cases[] = {
        {"no step: an empty file, the writer ends on done", 0, 1, {}},
        {"the final step is an output step and ends the writer", 5, 2, {0, 2, 4}},
        {"no frame is marked last, the writer ends on done", 6, 4, {0, 4}},
        {"many frames, every one in order", 200, 1, {}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> expected = c.frames_in_file;
        if (c.nT == 200) {
            for (int t = 0; t < 200; ++t) {
                expected.push_back(t);
            }
        }
        FloatWriterContext context{};
        pthread_t writer{};
        ASSERT_TRUE(start_float_writer(&context, &writer, frame_size, "genout.dat"));
        for (int t = 0; t < c.nT; ++t) {
            if (t % c.modT == 0) {
                const std::vector<float> frame = frame_of(t, frame_size);
                fill_float_buffer(&context, frame.data(), frame_size, t == c.nT - 1 ? 1 : 0);
            }
        }
        EXPECT_EQ(context.frames_submitted, static_cast<int>(expected.size()));
        EXPECT_TRUE(stop_float_writer(&context, writer, true));
        EXPECT_EQ(floats_in("genout.dat"), concatenation(expected, frame_size));
    }
}

TEST_F(FloatWriterTest, NothingHandedOverAfterTheLastFrameIsWritten) {
    FloatWriterContext context{};
    pthread_t writer{};
    ASSERT_TRUE(start_float_writer(&context, &writer, 3, "genout.dat"));
    const std::vector<float> final_frame = frame_of(1, 3);
    const std::vector<float> stray_frame = frame_of(2, 3);
    fill_float_buffer(&context, final_frame.data(), 3, 1);
    fill_float_buffer(&context, stray_frame.data(), 3, 0);
    EXPECT_TRUE(stop_float_writer(&context, writer, true));
    EXPECT_EQ(floats_in("genout.dat"), concatenation({1}, 3));
}

struct HandOver {
    FloatWriterContext* context;
    const float* frame;
    std::uint64_t count;
};

void* hand_over(void* argument) {
    const HandOver* h = static_cast<const HandOver*>(argument);
    fill_float_buffer(h->context, h->frame, h->count, 0);
    return nullptr;
}

int frames_submitted(FloatWriterContext* context) {
    pthread_mutex_lock(&context->mutex);
    const int submitted = context->frames_submitted;
    pthread_mutex_unlock(&context->mutex);
    return submitted;
}

// Two hand-overs fill both slots while the writer has not taken a frame; the third must wait
// for a free slot, not overwrite the unwritten frame in slot 0. The writer's loop is started
// by hand only after the three hand-overs, so it cannot take a frame earlier.
TEST_F(FloatWriterTest, AThirdHandOverWaitsUntilTheWriterFreesASlot) {
    const std::size_t frame_size = 4;
    FloatWriterContext context{};
    pthread_t idle_writer{};
    ASSERT_TRUE(start_float_writer(&context, &idle_writer, frame_size, "genout.dat"));
    // Stop the writer started above at once (nothing handed over yet), keeping the slots and
    // the file: the test then plays the writer's start itself.
    pthread_mutex_lock(&context.mutex);
    context.done = 1;
    pthread_cond_signal(&context.cond_ready);
    pthread_mutex_unlock(&context.mutex);
    pthread_join(idle_writer, nullptr);
    context.done = 0;

    const std::vector<float> first = frame_of(1, frame_size);
    const std::vector<float> second = frame_of(2, frame_size);
    const std::vector<float> third = frame_of(3, frame_size);
    fill_float_buffer(&context, first.data(), frame_size, 0);
    fill_float_buffer(&context, second.data(), frame_size, 0);
    HandOver third_hand_over{&context, third.data(), frame_size};
    pthread_t producer{};
    pthread_create(&producer, nullptr, hand_over, &third_hand_over);
    // Give a faulty producer every chance to go through; a correct one stays blocked.
    for (int i = 0; i < 50 && frames_submitted(&context) == 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(frames_submitted(&context), 2);
    EXPECT_EQ(std::vector<float>(context.slot[0].data, context.slot[0].data + frame_size), first);

    pthread_t writer{};
    pthread_create(&writer, nullptr, float_writer_thread, &context);
    pthread_join(producer, nullptr);
    EXPECT_EQ(frames_submitted(&context), 3);
    EXPECT_TRUE(stop_float_writer(&context, writer, true));
    EXPECT_EQ(floats_in("genout.dat"), concatenation({1, 2, 3}, frame_size));
}

TEST_F(FloatWriterTest, ZeroFloatFramesLeaveTheFileEmpty) {
    FloatWriterContext context{};
    pthread_t writer{};
    start_console_capture();
    const bool started = start_float_writer(&context, &writer, 0, "genout.dat");
    if (started) {
        for (int t = 0; t < 3; ++t) {
            fill_float_buffer(&context, nullptr, 0, t == 2 ? 1 : 0);
        }
    }
    const bool stopped = started && stop_float_writer(&context, writer, true);
    const ConsoleText console = stop_console_capture();
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "");
    EXPECT_TRUE(std::filesystem::exists("genout.dat"));
    EXPECT_EQ(std::filesystem::file_size("genout.dat"), 0u);
}

// An earlier run's file gives way only to the first frame of the new run, even a frame of no
// floats, or to the end of a run that completed without any frame; then it holds the new run's
// frames only.
TEST_F(FloatWriterTest, AnEarlierFileStaysUntilTheFirstFrameOrTheEndOfACompletedRun) {
    const std::string earlier_bytes(100, 'e');
    const struct {
        const char* name;
        std::size_t frame_size;
        int frames;
        bool run_completed;
        bool earlier_kept;
    } cases[] = {
        {"stopped before its first frame", 3, 0, false, true},
        {"completed without a frame (no steps)", 3, 0, true, false},
        {"stopped after one frame", 3, 1, false, false},
        {"stopped after one frame of no floats", 0, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("genout.dat", earlier_bytes.data(), earlier_bytes.size());
        FloatWriterContext context{};
        pthread_t writer{};
        ASSERT_TRUE(start_float_writer(&context, &writer, c.frame_size, "genout.dat"));
        const std::vector<float> frame = frame_of(1, c.frame_size);
        for (int t = 0; t < c.frames; ++t)
            fill_float_buffer(&context, frame.data(), c.frame_size, 0);
        EXPECT_TRUE(stop_float_writer(&context, writer, c.run_completed));
        const std::vector<char> bytes = read_whole_file("genout.dat");
        if (c.earlier_kept)
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), earlier_bytes);
        else
            EXPECT_EQ(floats_in("genout.dat"), c.frames > 0 ? frame : std::vector<float>());
    }
}

TEST_F(FloatWriterTest, AFrameLargerThanTheSlotIsTruncatedWithAWarning) {
    FloatWriterContext context{};
    pthread_t writer{};
    ASSERT_TRUE(start_float_writer(&context, &writer, 3, "genout.dat"));
    const std::vector<float> frame = frame_of(7, 5);
    start_console_capture();
    fill_float_buffer(&context, frame.data(), 5, 1);
    const bool stopped = stop_float_writer(&context, writer, true);
    const ConsoleText console = stop_console_capture();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(console.out, "Warning: Float array size (5) exceeds buffer capacity (3), truncating\n");
    EXPECT_EQ(floats_in("genout.dat"), frame_of(7, 3));
}

// A frame larger than the stream's buffer reaches the device during fwrite, so /dev/full
// refuses part of it. The short frame is warned about, no later frame is written (a gap would
// shift every later frame in time), and the shutdown reports both frames as lost.
TEST_F(FloatWriterTest, AShortWriteIsWarnedAboutAndStopsTheWritingAndTheShutdownFails) {
    const std::size_t frame_size = 1 << 16;
    FloatWriterContext context{};
    pthread_t writer{};
    ASSERT_TRUE(start_float_writer(&context, &writer, frame_size, "/dev/full"));
    const std::vector<float> frame = frame_of(1, frame_size);
    start_console_capture();
    fill_float_buffer(&context, frame.data(), frame_size, 0);
    fill_float_buffer(&context, frame.data(), frame_size, 1);
    const bool stopped = stop_float_writer(&context, writer, true);
    const ConsoleText console = stop_console_capture();
    EXPECT_FALSE(stopped);
    const std::string warning_end = " of 65536 floats\n";
    std::size_t warnings = 0;
    for (std::size_t at = console.err.find("Warning: Only wrote "); at != std::string::npos;
         at = console.err.find("Warning: Only wrote ", at + 1)) {
        ++warnings;
        EXPECT_NE(console.err.find(warning_end, at), std::string::npos);
    }
    EXPECT_EQ(warnings, 1u);
    const std::string error = "Error: 2 output frame(s) could not be written to genout.dat; it holds the frames written whole before them\n";
    ASSERT_GE(console.err.size(), error.size());
    EXPECT_EQ(console.err.substr(console.err.size() - error.size()), error);
}

// A small frame fits the stream's buffer, so fwrite takes it whole and only the flush finds the
// device full: the frame is lost just the same and must fail the shutdown.
TEST_F(FloatWriterTest, FramesLostInTheFlushFailTheShutdown) {
    FloatWriterContext context{};
    pthread_t writer{};
    ASSERT_TRUE(start_float_writer(&context, &writer, 4, "/dev/full"));
    const std::vector<float> frame = frame_of(1, 4);
    start_console_capture();
    fill_float_buffer(&context, frame.data(), 4, 1);
    const bool stopped = stop_float_writer(&context, writer, true);
    const ConsoleText console = stop_console_capture();
    EXPECT_FALSE(stopped);
    EXPECT_EQ(console.err,
              "Warning: Could not write a frame to genout.dat: No space left on device\n"
              "Error: 1 output frame(s) could not be written to genout.dat; it holds the frames written whole before them\n");
}

// A file size limit cuts the third frame short: the file is cut back to the two frames written
// whole, whatever the stream still buffered when it was closed.
TEST_F(FloatWriterTest, AFailedWriteLeavesOnlyWholeFramesInTheFile) {
    const std::size_t frame_size = 1500;
    const std::size_t frame_bytes = frame_size * sizeof(float);
    FloatWriterContext context{};
    pthread_t writer{};
    ASSERT_TRUE(start_float_writer(&context, &writer, frame_size, "genout.dat"));
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    struct rlimit limited = previous;
    limited.rlim_cur = 2 * frame_bytes + 1000;
    void (*previous_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    start_console_capture();
    for (int t = 0; t < 4; ++t) {
        const std::vector<float> frame = frame_of(static_cast<float>(t), frame_size);
        fill_float_buffer(&context, frame.data(), frame_size, t == 3 ? 1 : 0);
    }
    const bool stopped = stop_float_writer(&context, writer, true);
    const ConsoleText console = stop_console_capture();
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previous_handler);
    EXPECT_FALSE(stopped);
    EXPECT_NE(console.err.find("Error: 2 output frame(s) could not be written to genout.dat"), std::string::npos)
        << console.err;
    std::vector<float> expected = frame_of(0, frame_size);
    const std::vector<float> second = frame_of(1, frame_size);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(floats_in("genout.dat"), expected);
}

TEST_F(FloatWriterTest, AnOutputFileThatCannotBeOpenedFailsTheStart) {
    FloatWriterContext context{};
    pthread_t writer{};
    start_console_capture();
    const bool started = start_float_writer(&context, &writer, 8, "no_such_directory/genout.dat");
    const ConsoleText console = stop_console_capture();
    EXPECT_FALSE(started);
    EXPECT_EQ(console.err, "Failed to initialize float writer: no_such_directory/genout.dat: No such file or directory\n");
    EXPECT_EQ(console.out, "");
}

}  // namespace
