// lentix::Stream with StreamOptions::holdFrames on virtual boards: several
// frames held at once and released on another thread in reverse order, while
// next() goes on; the store's limit of held frames; a stop releases them all.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cpp_support.hpp"

using namespace cpp_test;
using vboard::BoardConfig;
using vboard::Format;

namespace {

const auto kWait = test_support::scaled(10s);  // a frame that takes longer is lost

lentix::StreamOptions holding() {
    lentix::StreamOptions options;
    options.holdFrames = true;
    return options;
}

/* Frames with the number each carried when it was handed out. */
using Batch = std::vector<std::pair<lentix::Frame, uint32_t>>;

/* Batches handed from the reading thread to the releasing one; an empty
 * optional ends it. */
class Handover {
public:
    void put(std::optional<Batch> batch) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batches_.push_back(std::move(batch));
        }
        ready_.notify_one();
    }
    std::optional<Batch> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !batches_.empty(); });
        std::optional<Batch> batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::optional<Batch>> batches_;
};

class HeldFrames : public vboard::BoardTest {};

// Batches of kMaxHeldFrames frames, all valid at once, go to another thread,
// which checks their bytes and releases them newest first while next() waits
// for the next batch: every frame comes once and in order, and the frames the
// board sent that nobody saw are counted.
TEST_F(HeldFrames, FramesHeldAtOnceAndReleasedInReverseOnAnotherThreadComeOnceAndInOrder) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(320, 240, 1, Format::Raw, 200)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    lentix::Stream stream = cam.stream(holding());

    Handover handover;
    std::thread releaser([&] {
        while (std::optional<Batch> batch = handover.take()) {
            for (auto it = batch->rbegin(); it != batch->rend(); ++it) {
                lentix::Frame& f = it->first;
                EXPECT_TRUE(f.valid());
                EXPECT_EQ(frameNumber(f), it->second) << "the bytes stay the frame's own while held";
                EXPECT_EQ(damagedAt(f), -1);
                f.release();
                EXPECT_FALSE(f.valid());
                EXPECT_TRUE(f.bytes().empty());
            }
        }
    });

    constexpr int kRounds = 6;
    std::vector<uint32_t> numbers;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Batch batch;
        for (size_t i = 0; i < lentix::kMaxHeldFrames; ++i) {
            std::optional<lentix::Frame> f = stream.next(kWait);
            ASSERT_TRUE(f.has_value()) << "frame " << i;
            numbers.push_back(frameNumber(*f));
            batch.emplace_back(std::move(*f), numbers.back());
        }
        for (const auto& [f, number] : batch) EXPECT_TRUE(f.valid()) << number << " is still held";
        EXPECT_EQ(stream.stats().held, lentix::kMaxHeldFrames);
        handover.put(std::move(batch));
    }
    handover.put(std::nullopt);
    releaser.join();

    const lentix::StreamStats st = stream.stats();
    EXPECT_EQ(st.held, 0u);
    ASSERT_EQ(numbers.size(), kRounds * lentix::kMaxHeldFrames);
    for (size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_GT(numbers[i], numbers[i - 1]) << "frame " << i << " once and in order";
    }
    EXPECT_EQ(st.frames, numbers.size());
    const uint64_t span = numbers.back() - numbers.front() + 1;
    EXPECT_EQ(span, numbers.size() + st.lost) << "every frame sent is seen or counted lost";
    EXPECT_LE(st.overwritten, st.lost) << "frames overwritten in a full store are lost too";
}

// With every slot held nothing can be handed out; once the oldest frame is
// released the stream goes on. A stop releases the frames still held.
TEST_F(HeldFrames, TheStoreHoldsFiveAndAStopReleasesEveryHeldFrame) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(320, 240, 1, Format::Raw)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    lentix::Stream stream = cam.stream(holding());
    std::vector<lentix::Frame> held;
    for (size_t i = 0; i < lentix::kMaxHeldFrames; ++i) {
        std::optional<lentix::Frame> f = stream.next(kWait);
        ASSERT_TRUE(f.has_value()) << i;
        held.push_back(std::move(*f));
    }
    EXPECT_FALSE(stream.next(0ms).has_value()) << "every slot is held";

    const uint32_t newest = frameNumber(held.back());
    held.front().release();
    std::optional<lentix::Frame> f = stream.next(kWait);
    ASSERT_TRUE(f.has_value()) << "the released slot takes the next frame";
    EXPECT_GT(frameNumber(*f), newest);
    EXPECT_EQ(damagedAt(*f), -1);
    const uint32_t last = frameNumber(*f);

    stream.stop();
    EXPECT_EQ(captureThreads(), 0);
    EXPECT_FALSE(f->valid());
    for (const lentix::Frame& h : held) EXPECT_FALSE(h.valid());

    // The camera's next stream hands frames out as before.
    lentix::Stream again = cam.stream(holding());
    std::optional<lentix::Frame> g = again.next(kWait);
    ASSERT_TRUE(g.has_value());
    EXPECT_GT(frameNumber(*g), last);
    held.clear();  // released already: nothing of the new stream is touched
    EXPECT_TRUE(g->valid());
}

}  // namespace
