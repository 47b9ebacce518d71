// VxUsbCameraLib: the host clock, the board timer synchronisation and the
// frame time taken from a marker packet.
//
// The host clock counts 100 ns units since 1970-01-01 UTC. The board is given
// the host's UTC time in 100 ns units since 1601-01-01 together with the value
// of its own counter read just before, so that it can keep its clock close to
// the host's; the board timestamp that comes back in marker packets is the
// board's own affair and is stored unchanged.
//
// The clock is read with 64-bit seconds also where time_t is 32 bits (armhf),
// so that host times stay right past January 2038. This file hands no time
// or file-offset type to another part of the library or to libusb, so its
// wider types do not meet the 32-bit ones of the rest.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include <time.h>

#include <cstring>

#include "VxUsbCameraLib.h"
#include "frame_clock.h"

namespace {

constexpr Int64 kTicksPerSecond = 10000000; /* 100 ns units */
constexpr Int64 kNanosecondsPerTick = 100;
constexpr Int64 kNanosecondsPerSecond = 1000000000;
/* 100 ns units from 1601-01-01 to 1970-01-01. */
constexpr Int64 kEpoch1601To1970Ticks = 116444736000000000LL;

constexpr Uint8 kReqTimerRead = 0xB0;  /* board to host, UTC_PARA_OUT */
constexpr Uint8 kReqTimerWrite = 0xB1; /* host to board, UTC_PARA_IN */
constexpr Uint32 kTimerOutSize = 24;   /* s64C0, f64A, f64B */
constexpr Uint32 kTimerInSize = 16;    /* s64C0, s64U0 */

constexpr size_t kBoardTimestampOffset = 16; /* in a marker packet */

Uint64 loadLe64(const Uint8* p) {
    Uint64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void storeLe64(Uint8* p, Uint64 v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<Uint8>(v >> (8 * i));
}

/* The board's timer data (request 0xB0), little-endian on the wire. */
struct UTC_PARA_OUT {
    Int64 s64C0; /* the board's counter */
    double f64A; /* not used by the library */
    double f64B; /* not used by the library */
};

/* The host's timer data (request 0xB1), little-endian on the wire. */
struct UTC_PARA_IN {
    Int64 s64C0; /* the board counter just read, unchanged */
    Int64 s64U0; /* host UTC time for the board, taken after the counter was read */
};

UTC_PARA_OUT decodeTimerOut(const Uint8* p) {
    UTC_PARA_OUT out;
    out.s64C0 = static_cast<Int64>(loadLe64(p));
    const Uint64 a = loadLe64(p + 8);
    const Uint64 b = loadLe64(p + 16);
    std::memcpy(&out.f64A, &a, sizeof a);
    std::memcpy(&out.f64B, &b, sizeof b);
    return out;
}

void encodeTimerIn(const UTC_PARA_IN& in, Uint8* p) {
    storeLe64(p, static_cast<Uint64>(in.s64C0));
    storeLe64(p + 8, static_cast<Uint64>(in.s64U0));
}

/* The frame-time gate's CPLD date threshold: year x 1000 + month x 100 + day. */
constexpr Uint32 kTimestampCpldDate = 21605;

}  // namespace

Int64 VxUsbCameraLib::gettimestamp() {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    return static_cast<Int64>(ts.tv_sec) * kTicksPerSecond +
           static_cast<Int64>(ts.tv_nsec) / kNanosecondsPerTick;
}

Int64 VxUsbCameraLib::func_Filetime() {
    // An unreadable clock reads as 1970-01-01 rather than as whatever the
    // record held.
    struct timespec ts = {};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) ts = timespec{};
    const Int64 ns = static_cast<Int64>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
    return ns / kNanosecondsPerTick + kEpoch1601To1970Ticks;
}

void VxUsbCameraLib::syncTimer(bool flag) {
    // The unforced path runs at every capture() call: one clock read only.
    const Int64 now = gettimestamp();
    if (!flag && now - last_sync_time <= kTicksPerSecond) return;
    last_sync_time = now;

    Uint8 boardTimer[kTimerOutSize] = {};
    Uint32 count = 0;
    SendVRCommand(kReqTimerRead, 0x80, 0, 0, kTimerOutSize, boardTimer, &count);
    const UTC_PARA_OUT out = decodeTimerOut(boardTimer);

    // The board's counter goes back unchanged, paired with the host time taken
    // after it was read.
    UTC_PARA_IN in;
    in.s64C0 = out.s64C0;
    in.s64U0 = func_Filetime();
    Uint8 hostTimer[kTimerInSize];
    encodeTimerIn(in, hostTimer);
    SendVRCommand(kReqTimerWrite, 0x00, 0, 0, kTimerInSize, hostTimer, &count);
    // The board may step its clock to the time just sent.
    if (m_pFrameClock != nullptr) m_pFrameClock->noteSync();
}

bool VxUsbCameraLib::timestampGateOpen() const {
    const Uint32 fw = device_info.usb_info.usb_fw_version;
    const bool firmwareStamps = ((fw >> 8) & 0xFF) == 3 && (fw & 0xFF) > 19;
    const cpld_info_t& cpld = device_info.cpld_info;
    const Uint64 cpldDate =
        static_cast<Uint64>(cpld.year) * 1000 + static_cast<Uint64>(cpld.mouth) * 100 + cpld.day;
    return firmwareStamps && cpldDate > kTimestampCpldDate;
}

void VxUsbCameraLib::AssignTimeStamp(Uint8* pu8TmpData) {
    const Uint64 u64Stamp = timestampGateOpen() ? loadLe64(pu8TmpData + kBoardTimestampOffset) : 0;
    workSlot().u64Time = u64Stamp;
    if (m_pFrameClock != nullptr) m_pFrameClock->noteBoardStamp(u64Stamp);
}
