/*
 * Access to a camera object's insides for tests and benchmarks that drive the
 * frame store and the stream decoders without a board: set the image
 * configuration and board kind, build the frame buffers the way open does,
 * and read or set the store's indices and the decoders' state.
 */
#ifndef LENTIX_TESTS_CAMERA_PROBE_H
#define LENTIX_TESTS_CAMERA_PROBE_H

#include <cstring>

#include "VxUsbCameraLib.h"

/* What a board delivers, as far as the decoders care. */
struct ProbeImage {
    Uint32 width = 640;
    Uint32 height = 480;
    Uint8 pixelBytes = 1;
    format_mode format = FORMAT_MODE_RAW;
};

/* The board kind: USB type code and product id select the decoder. */
struct ProbeBoard {
    Uint8 usbType = LENTIX_USB_TYPE_2;
    Uint32 productId = 0x02F1;
};

struct VxUsbCameraLibProbe {
    explicit VxUsbCameraLibProbe(VxUsbCameraLib& camera) : cam(camera) {}

    /* Takes over an image configuration and board kind, then builds the six
     * frame buffers as open does. Returns the result of building them. */
    Uint32 configure(const ProbeImage& image, const ProbeBoard& board = ProbeBoard{}) {
        cam.m_u32CameraType = 0x1234;
        cam.m_u16Vid = 0x52CB;
        cam.m_u32Width = image.width;
        cam.m_u32Height = image.height;
        cam.m_u8PixelBytes = image.pixelBytes;
        cam.m_u8PixelBits = static_cast<Uint8>(image.pixelBytes * 8);
        cam.m_emI2cMode = I2C_MODE_16_8;
        cam.m_emImageFmtMode = image.format;
        cam.m_u32SensorShipAddr = 0x30;
        cam.m_u32TransLvl = 0;
        cam.m_u8DevUsbType = board.usbType;
        cam.m_u32UsbVersion = board.usbType;
        cam.m_u32ProductID = board.productId;
        cam.m_u32MaxPacketSize = 1024;
        cam.m_u32MarkerPacketSize = 512;
        cam.m_u32MarkerSize = 10;
        cam.m_u16FrameCnt = 0xFFFF; /* the first frame counter expected is 0 */
        cam.m_u8FramePolar = 0;
        cam.m_u32ForceReadFlag.store(0);
        cam.m_u32ShotFlag.store(0);
        return cam.allocFrameBuffers();
    }

    /* Changes the image configuration without rebuilding the buffers. */
    void setImage(const ProbeImage& image) {
        cam.m_u32Width = image.width;
        cam.m_u32Height = image.height;
        cam.m_u8PixelBytes = image.pixelBytes;
        cam.m_emImageFmtMode = image.format;
    }

    /* Lowers the slots' capacity below what was allocated, and fills the
     * bytes between the two with `guard` so that a test can see whether a
     * decoder wrote past the capacity. */
    void limitCapacity(Uint32 capacity, Uint8 guard) {
        const Uint32 allocated = cam.m_u32BufferSize;
        if (capacity > allocated) return;
        for (LentixOutData& slot : cam.m_pu8VideoDataFifo) {
            std::memset(slot.pu8ImageData + capacity, guard, allocated - capacity);
        }
        allocated_ = allocated;
        cam.m_u32BufferSize = capacity;
    }
    /* Whether every slot still holds `guard` between the capacity and the
     * allocated size. */
    bool guardIntact(Uint8 guard) const {
        for (const LentixOutData& slot : cam.m_pu8VideoDataFifo) {
            for (Uint32 i = cam.m_u32BufferSize; i < allocated_; ++i) {
                if (slot.pu8ImageData[i] != guard) return false;
            }
        }
        return true;
    }

    Uint32 capacity() const { return cam.m_u32BufferSize; }
    Uint32& accumulated() { return cam.m_u32WriteDataAcc; }
    Uint16& frameCounter() { return cam.m_u16FrameCnt; }
    Uint8& framePolarity() { return cam.m_u8FramePolar; }
    void setShotFlag(Uint32 value) { cam.m_u32ShotFlag.store(value); }
    /* The marker decoder's count of frames in a row that ended their
     * transfers (0: the marker test runs on every packet). */
    Uint32& markersAtTransferEnd() { return cam.m_u32MarkersAtTransferEnd; }
    Uint32 readIndex() const { return cam.m_u32ReadIndex.load(); }
    Uint32 writeIndex() const { return cam.m_u32WriteIndex.load(); }
    void setIndices(Uint32 readIndex, Uint32 writeIndex) {
        cam.m_u32ReadIndex.store(readIndex);
        cam.m_u32WriteIndex.store(writeIndex);
    }
    LentixOutData& slot(Uint32 index) { return cam.m_pu8VideoDataFifo[index]; }
    LentixOutData& workSlot() { return cam.workSlot(); }
    void commit() { cam.commitFrame(); }

    /* Opens or closes the gate that gives frames the board's timestamp. */
    void setTimestampGate(bool open) {
        cam.device_info.usb_info.usb_fw_version = open ? 0x0314 : 0x0313;
        cam.device_info.cpld_info.year = 21;
        cam.device_info.cpld_info.mouth = 6;
        cam.device_info.cpld_info.day = 6;
    }

    /* One transfer through the decoder that capture() would use for it. */
    Uint32 decodeMarker(Uint8* data, Int32 len, Uint8& frameEnds) {
        return cam.DecodeFrameUseMarker(data, len, cam.m_u32WriteDataAcc, frameEnds);
    }
    Uint32 decodeHeader(Uint8* data, Int32 len, Uint8& frameEnds) {
        return cam.DecodeFrameUseUVC(data, len, cam.m_u32WriteDataAcc, frameEnds);
    }

    /* Transfer ring state, for tests through a board. */
    Uint32 transferSize() const { return cam.m_u32MaxTransferSize; }
    Int32 transfersInFlight() const { return cam.m_s32TransfersInFlight.load(); }
    /* Finished transfers waiting in the completion ring to be taken. */
    Int32 transfersWaiting() const {
        Int32 n = 0;
        for (const auto& entry : cam.m_pEntryTransfer) n += entry.load() != nullptr ? 1 : 0;
        return n;
    }
    bool transfersHeld() const {
        for (int i = 0; i < LENTIX_TRANSFER_COUNT; ++i) {
            if (cam.transfer[i] != nullptr || cam.context[i] != nullptr) return true;
        }
        return false;
    }
    bool endCaptureFlag() const { return cam.end_capture_Flag.load() != 0; }
    bool beginCaptureFlag() const { return cam.begin_capture_Flag != 0; }
    bool oneShotSetHeld() const { return cam.begin_capture_one_shot_Flag != 0; }
    libusb_transfer* transferAt(int i) const { return cam.transfer[i]; }
    Uint32 beginOneShot(int timeOut) { return cam.beginCaptureOneShot(timeOut); }
    Uint32 shotFlag() const { return cam.m_u32ShotFlag.load(); }

    VxUsbCameraLib& cam;

private:
    Uint32 allocated_ = 0;
};

#endif
