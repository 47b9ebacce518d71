// The marker decoder skips the marker test before a due marker once frames
// come as boards that end a transfer at each frame's end send them. What it
// delivers and reports must be what it gives with the test on every packet,
// whatever comes then: short and long frames, statistics frames, lost
// frames, frames packed into shared transfers, transfers that end inside a
// packet.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "camera_probe.h"
#include "stream_builder.h"

namespace {

using streams::Bytes;
using streams::Marker;

constexpr size_t kTransfer = 2048; /* four packets */
const ProbeImage kImage{100, 60, 1, FORMAT_MODE_RAW}; /* 6000 bytes: 12 packets and a marker */
constexpr Uint16 kWarmUpFrames = 10;

/* Frames whose bytes go into transfers of their own, packed one after the
 * other; `cut` (when not 0) splits them first at that length. */
struct Group {
    std::vector<Bytes> frames;
    size_t cut = 0;
};

Bytes imageFrame(Uint16 counter, size_t length) {
    Bytes stream;
    streams::appendMarkerFrame(stream, streams::patternFrame(counter, length), Marker{0, counter});
    return stream;
}
Bytes goodFrame(Uint16 counter) {
    return imageFrame(counter, 6000);
}
Bytes statisticsFrame(size_t length) {
    Bytes stream;
    streams::appendMarkerFrame(stream, streams::patternFrame(99, length), Marker{1, 0});
    return stream;
}

std::vector<Bytes> transfersOf(const Group& g) {
    Bytes joined;
    for (const Bytes& f : g.frames) joined.insert(joined.end(), f.begin(), f.end());
    std::vector<Bytes> out;
    size_t from = 0;
    if (g.cut != 0 && g.cut < joined.size()) {
        out.emplace_back(joined.begin(), joined.begin() + g.cut);
        from = g.cut;
    }
    const Bytes rest(joined.begin() + from, joined.end());
    for (Bytes& t : streams::splitTransfers(rest, kTransfer)) out.push_back(std::move(t));
    return out;
}

/* What the decoder gave: every frame in the store, the lines it printed for
 * frames of a wrong length, the error codes it returned and the frame ends
 * it counted. A frame ended among packets whose test was skipped is found
 * in a later transfer, so codes and counts are compared over the whole
 * stream, not call by call. */
struct Outcome {
    std::vector<std::string> frames;
    std::string lengthLines;
    std::set<Uint32> errors;
    Uint32 frameEnds = 0;
};

std::string describe(const LentixOutData& f) {
    const Bytes bytes(f.pu8ImageData, f.pu8ImageData + f.stImagePara.u32Size);
    return std::to_string(f.stImagePara.emImageFmtMode) + ":" +
           std::to_string(f.stImagePara.u32Size) + ":" + std::to_string(std::hash<std::string>{}(
                                                             std::string(bytes.begin(), bytes.end())));
}

/* Frames of the warm-up (each ending its transfers), then the case's groups.
 * bTestEveryPacket: the count that lets the test be skipped is cleared
 * before every transfer. */
Outcome decode(const std::vector<Group>& groups, bool bTestEveryPacket, Uint32* pu32Trusted) {
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe{cam};
    Outcome out;
    if (probe.configure(kImage) != 0) return out;
    auto feed = [&](std::vector<Bytes> transfers, Outcome* o) {
        for (Bytes& t : transfers) {
            if (bTestEveryPacket) probe.markersAtTransferEnd() = 0;
            Uint8 ends = 0;
            const Uint32 r = probe.decodeMarker(t.data(), static_cast<Int32>(t.size()), ends);
            if (o == nullptr) continue;
            if (r > 0xFF) o->errors.insert(r);
            o->frameEnds += ends;
        }
    };
    for (Uint16 n = 0; n < kWarmUpFrames; ++n) {
        feed(transfersOf(Group{{goodFrame(n)}}), nullptr);
        cam.flush();
    }
    *pu32Trusted = probe.markersAtTransferEnd();
    testing::internal::CaptureStdout();
    for (const Group& g : groups) feed(transfersOf(g), &out);
    out.lengthLines = testing::internal::GetCapturedStdout();
    LentixOutData* frame = nullptr;
    while (cam.read(frame) == 0 && frame != nullptr) {
        out.frames.push_back(describe(*frame));
        cam.del();
        frame = nullptr;
    }
    return out;
}

TEST(MarkerTestSkipped, DeliversAndReportsWhatTheTestOnEveryPacketDoes) {
    const Uint16 n = kWarmUpFrames;
    struct Case {
        const char* name;
        std::vector<Group> groups;
    };
    const Case cases[] = {
        {"good frames", {{{goodFrame(n)}}, {{goodFrame(n + 1)}}}},
        {"a short frame in transfers of its own",
         {{{imageFrame(n, 3000)}}, {{goodFrame(n + 1)}}, {{goodFrame(n + 2)}}}},
        {"a short frame packed with the next",
         {{{imageFrame(n, 3000), goodFrame(n + 1)}}, {{goodFrame(n + 2)}}}},
        {"two short frames packed before a good one",
         {{{imageFrame(n, 1000), imageFrame(n + 1, 1500), goodFrame(n + 2)}}, {{goodFrame(n + 3)}}}},
        {"a short frame, then a frame after one the board lost",
         {{{imageFrame(n, 2500), goodFrame(n + 2)}}, {{goodFrame(n + 3)}}}},
        {"a statistics frame in transfers of its own",
         {{{statisticsFrame(700)}}, {{goodFrame(n)}}, {{goodFrame(n + 1)}}}},
        {"a statistics frame packed with the next",
         {{{statisticsFrame(700), goodFrame(n)}}, {{goodFrame(n + 1)}}}},
        {"a statistics frame and a short one that make up a frame's length",
         {{{statisticsFrame(1024)}}, {{imageFrame(n, 6000 - 1024 - 512)}}, {{goodFrame(n + 1)}}}},
        {"a frame too long", {{{imageFrame(n, 6600)}}, {{goodFrame(n + 1)}}}},
        {"a frame whose due packet is the next frame's marker",
         {{{imageFrame(n, 5600), goodFrame(n + 1)}}, {{goodFrame(n + 2)}}}},
        {"a transfer that ends inside a packet",
         {{{goodFrame(n), goodFrame(n + 1)}, 1000}, {{goodFrame(n + 2)}}}},
        {"a frame's marker alone in a transfer",
         {{{goodFrame(n)}, 6144}, {{goodFrame(n + 1)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Uint32 trusted = 0, reference = 0;
        const Outcome skipped = decode(c.groups, false, &trusted);
        const Outcome tested = decode(c.groups, true, &reference);
        ASSERT_GE(trusted, 8u) << "the warm-up ends its transfers: the test may be skipped";
        EXPECT_LT(reference, 8u);
        EXPECT_FALSE(tested.frames.empty());
        EXPECT_EQ(skipped.frames, tested.frames);
        EXPECT_EQ(skipped.lengthLines, tested.lengthLines);
        EXPECT_EQ(skipped.errors, tested.errors);
        EXPECT_EQ(skipped.frameEnds, tested.frameEnds);
    }
}

}  // namespace
