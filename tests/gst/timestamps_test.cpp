// lentixsrc: buffer times on the pipeline clock, the Unix time meta, offsets
// and DISCONT after a lost frame.
#include <time.h>

#include <cstdlib>

#include "gst_support.hpp"

namespace {

using gst_test::Pipeline;

constexpr double kFps = 50;

gint64 nowNs(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return (gint64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

class Timestamps : public gst_test::GstBoardTest {
protected:
    void addStreamingBoard(vboard::BoardConfig b = vboard::BoardConfig::usb2()) {
        b.stream.width = 64;
        b.stream.height = 48;
        b.stream.fps = kFps * gst_test::kRateScale;
        board_ = &addBoard(b);
    }
    vboard::Board* board_ = nullptr;
};

struct ClockCase {
    const char* name;
    GstClockType type; /* of the pipeline's system clock */
    clockid_t clock;   /* the host clock it counts */
};

class PipelineClock : public Timestamps, public ::testing::WithParamInterface<ClockCase> {};

/* PTS plus base time is the frame's instant on the pipeline clock: before
 * the buffer arrived and not long before; the meta carries the Unix time. */
TEST_P(PipelineClock, PtsIsTheFrameTimeOnThePipelineClock) {
    addStreamingBoard();
    Pipeline p("lentixsrc width=64 height=48 ! appsink name=sink max-buffers=8");
    GstClock* clock =
        GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GetParam().type, nullptr));
    gst_pipeline_use_clock(GST_PIPELINE(p.get()), clock);
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    const GstClockTime base = gst_element_get_base_time(p.get());
    GstCaps* unixCaps = gst_caps_from_string("timestamp/x-unix");

    GstClockTime previous = GST_CLOCK_TIME_NONE;
    GstClockTime first = GST_CLOCK_TIME_NONE;
    const int frames = 12;
    for (int i = 0; i < frames; ++i) {
        GstSample* s = p.pull();
        ASSERT_NE(s, nullptr);
        const gint64 arrived = nowNs(GetParam().clock);
        const gint64 arrivedUnix = nowNs(CLOCK_REALTIME);
        GstBuffer* buf = gst_sample_get_buffer(s);
        const GstClockTime pts = GST_BUFFER_PTS(buf);
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(pts));
        const gint64 at = (gint64)(base + pts);
        EXPECT_LE(at, arrived) << "frame " << i << " stamped after it arrived";
        EXPECT_LT(arrived - at, (gint64)gst_test::scaledLimit(GST_SECOND)) << "frame " << i;
        if (GST_CLOCK_TIME_IS_VALID(previous)) {
            EXPECT_GT(pts, previous) << "frame " << i;
        }
        if (!GST_CLOCK_TIME_IS_VALID(first)) first = pts;
        previous = pts;

        GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buf, unixCaps);
        ASSERT_NE(meta, nullptr) << "frame " << i;
        EXPECT_LE((gint64)meta->timestamp, arrivedUnix);
        EXPECT_LT(arrivedUnix - (gint64)meta->timestamp, (gint64)gst_test::scaledLimit(GST_SECOND));
        /* The PTS and the meta are one recovered instant on two clocks: the
         * same distance from the arrival on each. */
        const gint64 apart = (arrived - at) - (arrivedUnix - (gint64)meta->timestamp);
        EXPECT_LT(std::abs(apart), (gint64)(5 * GST_MSECOND)) << "frame " << i;
        gst_sample_unref(s);
    }
    /* The board sends at kFps: the mean spacing is near its interval. */
    const double meanSpacing = (double)(previous - first) / (frames - 1) / GST_SECOND;
    const double interval = 1.0 / (kFps * gst_test::kRateScale);
    EXPECT_GT(meanSpacing, interval * 0.5);
    EXPECT_LT(meanSpacing, interval * 3);
    gst_caps_unref(unixCaps);
    gst_object_unref(clock);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, PipelineClock,
    ::testing::Values(ClockCase{"monotonic", GST_CLOCK_TYPE_MONOTONIC, CLOCK_MONOTONIC},
                      ClockCase{"realtime", GST_CLOCK_TYPE_REALTIME, CLOCK_REALTIME}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Timestamps, OffsetsCountFramesAndDiscontFollowsACounterJump) {
    addStreamingBoard();
    Pipeline p("lentixsrc width=64 height=48 ! appsink name=sink max-buffers=64");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    guint64 lastOffset = GST_BUFFER_OFFSET_NONE;
    auto take = [&](int count, int* disconts) {
        for (int i = 0; i < count; ++i) {
            GstSample* s = p.pull();
            ASSERT_NE(s, nullptr);
            GstBuffer* buf = gst_sample_get_buffer(s);
            ASSERT_NE(GST_BUFFER_OFFSET(buf), GST_BUFFER_OFFSET_NONE);
            if (GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT)) {
                ++*disconts;
                /* The offset is the board's frame counter: it skipped one. */
                if (lastOffset != GST_BUFFER_OFFSET_NONE) {
                    EXPECT_EQ(GST_BUFFER_OFFSET(buf), lastOffset + 2);
                }
            } else if (lastOffset != GST_BUFFER_OFFSET_NONE) {
                EXPECT_EQ(GST_BUFFER_OFFSET(buf), lastOffset + 1);
            }
            EXPECT_EQ(GST_BUFFER_OFFSET_END(buf), GST_BUFFER_OFFSET(buf) + 1);
            lastOffset = GST_BUFFER_OFFSET(buf);
            gst_sample_unref(s);
        }
    };
    int disconts = 0;
    take(1, &disconts); /* the first buffer of a stream may be DISCONT */
    disconts = 0;
    take(5, &disconts);
    EXPECT_EQ(disconts, 0) << "no frame was lost";
    board_->injectStreamFault(vboard::StreamFault::SkipCounter);
    take(8, &disconts);
    EXPECT_EQ(disconts, 1) << "one DISCONT after the counter jump";
}

}  // namespace
