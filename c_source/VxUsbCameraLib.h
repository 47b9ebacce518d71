/*
 * VxUsbCameraLib: the camera class. One object serves one board.
 *
 * Its work is split over several source files by job:
 *   VxUsbCameraLib.cpp   construction, open, device set-up, configuration, close
 *   usb_enumeration.cpp  the two board listings
 *   vendor_channel.cpp   vendor requests, registers, user data, getSensorCfg
 *   frame_timer.cpp      host clock, board timer synchronisation, frame times
 *   frame_clock.cpp      each frame's time on the host clocks (FrameClock)
 *   clock_recovery.cpp   the fit that turns board stamps into host time
 *   frame_store.cpp      the six-slot frame store
 *   decoder_marker.cpp   the marker-framed stream decoder (USB 2.0 boards)
 *   decoder_uvc.cpp      the header-framed stream decoder (USB 3 boards)
 *   transfer_ring.cpp    bulk transfers, completion ring, capture loop
 *   single_frame.cpp     trigger mode, single frames, shot, force read
 *   camera_controls.cpp  the control-script callbacks
 *   board_facts.cpp      what open learnt of the board, handed out
 *   stream_engine.cpp    the library's own capture thread and its readers
 *
 * Threads: one capture thread calls capture() while one reading thread calls
 * available(), read() and del(). The state they share (the two frame-store
 * indices, the completion ring and the capture flags) is atomic; everything
 * else belongs to whichever thread runs open, close, setCamCfg and the begin
 * and end operations, which must not overlap a running capture().
 */
#ifndef LENTIX_VX_USB_CAMERA_LIB_H
#define LENTIX_VX_USB_CAMERA_LIB_H

#include <atomic>

#include "UsbCameraLib.h"
#include "common.h"
#include "lentix_controller/inc/lentix_config_parser.h"
#include "lentix_board_facts.h"
#include "lentix_frame_time.h"

struct libusb_transfer;
struct libusb_device_handle;
class FrameClock;
class StreamEngine;

#define LENTIX_TRANSFER_COUNT 32
#define LENTIX_FRAME_SLOTS 6

class LENTIX_API VxUsbCameraLib : public UsbCameraLib {
public:
    VxUsbCameraLib();
    ~VxUsbCameraLib() override;

    VxUsbCameraLib(const VxUsbCameraLib&) = delete;
    VxUsbCameraLib& operator=(const VxUsbCameraLib&) = delete;

    Uint32 open(LentixCfg* pstUseCfg) override;
    Uint32 close() override;
    Uint32 capture() override;
    Uint32 read(LentixOutData*& pstFrameData) override;
    Uint32 del() override;
    Uint32 flush() override;
    Uint32 available() override;
    Uint32 writeSensorReg(Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readSensorReg(Uint32 u32RegAddr, Uint32* pu32Val) override;
    Uint32 getSensorCfg(LentixCfg* pstUseCfg) override;
    Uint32 scan(Uint32* pu32UsbIdxArray, Uint16 u16UseVID) override;
    Uint32 scan(LentixIndexinfo* pstUsbIdxArray) override;
    Uint32 open(LentixCfg* pstUseCfg, Uint32 u32UsbIndex) override;
    Uint32 beginCapture() override;
    Uint32 endCapture() override;
    Uint32 shot() override;
    Uint32 writeReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) override;
    Uint32 writeReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) override;
    Uint32 writeReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) override;
    Uint32 writeReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) override;
    Uint32 writeReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32* pu32Val) override;
    Uint32 SendVRCommand(Uint8 u8Command, Uint8 u8Direction, Uint16 u16Value, Uint16 u16Index,
                         Uint32 u32BufSize, Uint8* pu8Buf, Uint32* pu32DataNum) override;
    void enableForceRead() override;
    void disableForceRead() override;
    Uint32 readUserData(Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data) override;
    Uint32 writeUserData(Uint16 u16Addr, Uint8 u8Len, Uint8* pu8Data) override;
    Uint32 softTrigger() override;
    Uint32 isFrameReady() override;
    Uint32 getSingleFrame(LentixOutData*& pstFrameData, int time_out) override;
    Uint32 setMode(int mode) override;
    Uint32 getUsbType(Uint8* pu8DevUsbType, Uint8* pu8InfUsbType) override;
    Int32 registerCtrls(Control* controls, Uint32 controls_length) override;
    Int32 setCtrl(const char* func_name, Int64 val, void* userdata) override;
    Uint32 setCamCfg(LentixCfg* pstUseCfg) override;

    /* The finished frame u32Position places behind the oldest one, without
     * releasing any (lentix_frame_peek.h); the reading side, as read(). */
    Uint32 peek(Uint32 u32Position, LentixOutData*& pstFrameData);

    /* Host clock: 100 ns units since 1970-01-01 UTC, -1 if unreadable. */
    static Int64 gettimestamp();
    /* Host UTC time for the board: 100 ns units since 1601-01-01 UTC. */
    static Int64 func_Filetime();

    /* Stream decoders; each is fed one bulk transfer's bytes. */
    Uint32 DecodeFrameUseMarker(Uint8* pu8Data, Int32 s32DataLen, Uint32& u32Lenbase,
                                Uint8& u8FrameFinishFlag);
    Uint32 DecodeFrameUseUVC(Uint8* pu8Data, Int32 s32DataLen, Uint32& u32Lenbase,
                             Uint8& u8FrameFinishFlag);
    static BOOL IsMarker(Uint8* pu8Data);
    static Uint32 checkJPG(const Uint32& length, Uint8* data);

    /* Frame times on the host clocks (lentix_frame_time.h): the time of a
     * held frame (null: the oldest), and the state of the clock fit. */
    Uint32 getFrameTime(const LentixOutData* pstFrameData, LentixFrameTime* pstTime);
    Uint32 getClockState(LentixClockState* pstState);

    /* What open learnt of the board (lentix_board_facts.h). */
    Uint32 getBoardFacts(LentixBoardFacts* pstFacts);

    /* The stream that the library drives (lentix_stream.h); null only if
     * it could not be made. */
    StreamEngine* streamEngine() const { return m_pStream; }

private:
    friend struct VxUsbCameraLibProbe; /* test and benchmark access */
    friend class StreamEngine;         /* the stream's capture thread and readers */

    /* Device core (VxUsbCameraLib.cpp). */
    Uint32 setupDevice(libusb_device_handle* handle, Uint8 u8BoardIndex, Uint8* pu8UsbType);
    Uint32 setCameraParams(const LentixCfg* pstUseCfg);
    void readDeviceInfo();
    bool detectCpld();
    Uint32 allocFrameBuffers();
    void freeFrameBuffers();
    void releaseDevice();
    libusb_device_handle* deviceHandle() const;
    bool firmwareSupports32BitRegisters() const;

    /* Control scripts (camera_controls.cpp). */
    Uint32 InitController();
    static int writeRegStub(Uint32 reg, Uint32 val, void* userdata);
    static int readRegStub(Uint32 reg, Uint32* val, void* userdata);
    static int sendVRStub(Uint8 u8Command, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize,
                          Uint8* pu8Buf, void* userdata);
    static int getVRStub(Uint8 u8Command, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize,
                         Uint8* pu8Buf, void* userdata);
    static void printError(const char* msg);

    /* Frame timestamps (frame_timer.cpp). */
    void syncTimer(bool flag);
    void AssignTimeStamp(Uint8* pu8TmpData);
    bool timestampGateOpen() const;

    /* Frame store (frame_store.cpp). */
    LentixOutData& workSlot();
    bool storeFull() const;
    void commitFrame();
    bool frameBuffersReady() const;

    /* Stream decoding helpers (decoder_marker.cpp). */
    void FillImagePara(LentixCfg* pstUseCfg, Uint8* pu8UseMarker = nullptr);
    Uint32 expectedFrameLength(bool& bHasExpected) const;
    bool usesMarkerStream() const;
    /* A frame was refused for its length: u32Received bytes as the decoder
     * counted them (the line programs read), u64Length its whole length. */
    void reportWrongLength(Uint32 u32Received, Uint64 u64Length);
    void noteWrongLength(Uint64 u64Length);
    Uint32 endMarkerFrame(Uint8* pu8Data, Uint32 u32MarkerPos, Uint32 u32Run,
                          Uint32 u32RunCopied, Uint32 u32Acc, Uint8& u8FrameFinishFlag);
    bool markerTestMaySkip(bool bHasExpected) const;
    Uint32 lookAtCopiedFrame(Uint32 u32InSlot, Uint8& u8FrameFinishFlag, Uint32& u32Error);

    /* Transfer ring (transfer_ring.cpp). */
    static void read_callback(libusb_transfer* xfer);
    void cancel_libusb_transfer();
    /* From another thread: makes a running capture() return at once. */
    void wakeCapture();
    void freeTransfers();
    void resetCompletionRing();
    Uint32 submitTransfers(unsigned int u32TimeoutMs);
    bool cancelAndWaitForTransfers();
    void resubmitTransfer(libusb_transfer* xfer);
    Uint32 decodeEntry(Uint8* pu8Data, Int32 s32DataLen, Uint8& u8FrameFinishFlag);

    /* Trigger and single-frame modes (single_frame.cpp). */
    Uint32 supportSingleMode();
    Uint32 clearImageFlag();
    Uint32 beginCaptureOneShot(int time_out);
    Uint32 getSingleFrame2(LentixOutData*& pstFrameData, int time_out);

    /* Device and control channel. */
    bool device_open_Flag;
    USB2DriverInfo* m_vdDriverInfo;
    Uint32 m_u32VendorID;
    Uint32 m_u32ProductID;
    Uint8 m_u8DevUsbType;
    Uint32 m_u32UsbVersion;
    device_info_t device_info;
    void* m_controllerHandle; /* CONTROLLER_HANDLE */
    bool m_bContextHeld;      /* libusb's default context was initialised by an open */

    /* Image configuration. */
    Uint32 m_u32CameraType;
    Uint32 m_u32Width;
    Uint32 m_u32Height;
    Uint8 m_u8PixelBytes;
    Uint8 m_u8PixelBits;
    /* i2c_mode and format_mode values as the caller gave them, held as plain
     * integers: values outside the enumerations arrive too (config_modes.h). */
    Uint32 m_emI2cMode;
    Uint32 m_emImageFmtMode;
    Uint32 m_u32SensorShipAddr;
    Uint16 m_u16Vid;
    Uint32 m_u32TransLvl;

    /* Transfer ring. The completion ring (contextOutput, contextSize) has one
     * producer, read_callback, and one consumer, capture(). */
    Uint32 m_u32MaxPacketSize;
    Uint32 m_u32MaxTransferSize;
    libusb_transfer* transfer[LENTIX_TRANSFER_COUNT];
    Uint8* context[LENTIX_TRANSFER_COUNT];
    std::atomic<Uint8*> contextOutput[LENTIX_TRANSFER_COUNT];
    std::atomic<Int32> contextSize[LENTIX_TRANSFER_COUNT];
    /* The transfer that filled each completion-ring entry; it waits there, not
     * queued, until capture() has taken the entry. */
    std::atomic<libusb_transfer*> m_pEntryTransfer[LENTIX_TRANSFER_COUNT] = {};
    std::atomic<Uint8> transfer_index;
    Int32 m_s32CaptureFlag;
    Int32 m_s32PacketTransFlag;
    Int32 m_u32UsbTaskIndex;
    std::atomic<BOOL> read_callback_Flag;
    std::atomic<BOOL> read_ready_Flag;
    std::atomic<BOOL> end_capture_Flag;
    BOOL begin_capture_Flag;
    BOOL begin_capture_one_shot_Flag;
    /* Transfers submitted whose callback has not yet run with a final status;
     * nothing is freed while it is above 0. */
    std::atomic<Int32> m_s32TransfersInFlight;
    /* capture() is decoding an entry; setCamCfg waits for it to finish. */
    std::atomic<bool> m_bDecoding;
    /* The transfers are being cancelled: callbacks no longer resubmit. */
    std::atomic<bool> m_bStopping{false};

    /* Stream decoding. */
    Uint32 m_u32MarkerPacketSize;
    Uint32 m_u32MarkerSize;
    Uint8 m_u8Marker[512];
    Uint16 m_u16FrameCnt;
    /* Set by beginCapture: the stream's first frame has no predecessor, so
     * its counter starts the count without being checked. */
    bool m_bStreamStart = false;
    /* Marker stream: frames in a row whose marker was the last packet of its
     * transfer, as boards that end a transfer at each frame's end send them;
     * and whether the work slot holds packets of the frame in progress that
     * were copied without the marker test (decoder_marker.cpp). */
    Uint32 m_u32MarkersAtTransferEnd = 0;
    bool m_bFrameUnlooked = false;
    /* A statistics frame came since the camera was made: its marker has no
     * counter to check, so the marker test runs on every packet. */
    bool m_bStatisticsFrames = false;
    Uint8 m_u8FramePolar;
    /* Header-framed stream: the JPEG frame in progress had no start marker,
     * and the stream was told so once. */
    bool m_bJpegStartMissing = false;
    std::atomic<bool> drop_data;
    std::atomic<Uint32> m_u32ForceReadFlag;
    std::atomic<Uint32> m_u32ShotFlag;

    /* Frame store. The capture side writes the work slot and publishes
     * m_u32WriteIndex; the reading side publishes m_u32ReadIndex. */
    LentixOutData m_pu8VideoDataFifo[LENTIX_FRAME_SLOTS];
    Uint32 m_u32FrameSize;
    Uint32 m_u32BufferSize;
    std::atomic<Uint32> m_u32ReadIndex;
    std::atomic<Uint32> m_u32WriteIndex;
    Uint32 m_u32WriteDataAcc;
    BOOL m_bLockFlag;

    /* Timing. */
    Int64 last_sync_time;
    /* Each frame's time, kept per frame-store slot; owned, made at
     * construction (null only if that allocation failed). */
    FrameClock* m_pFrameClock;
    /* The stream that the library drives (lentix_stream.h); owned, made at
     * construction (null only if that allocation failed). */
    StreamEngine* m_pStream;
};

#endif /* LENTIX_VX_USB_CAMERA_LIB_H */
