/*
 * Puts a DOS handle opened with file sharing behind a TextFile. assign_shared_text sets the share
 * mode and binds the device; the file itself is touched when the text file is opened. The sharing
 * bits are read from the global file_mode at that moment, so a share mode changed between
 * assigning and opening is the one that counts.
 */
#include "terminal/shared_text.h"

#include <memory>

#include "call/host_files.h"
#include "machine/dos/dos.h"

namespace {

constexpr uint16_t DISK_WRITE_ERROR = 101;

// A text file opened with the sharing part of the current share mode.
class SharedTextDevice : public TextDevice {
public:
    explicit SharedTextDevice(const PString& name) : name_(name.substr(0, dos::PATH_MAX_CHARS)) {}

    uint16_t open(Mode mode) override {
        const uint8_t sharing = file_mode & dos::ALL_BUT_ACCESS_BITS;
        uint16_t err = 0;
        switch (mode) {
            case INPUT:
                err = dos::open(name_, sharing | dos::ACCESS_READ, handle_);
                // The result is dropped: a failed read-ahead does not fail the open.
                if (err == 0) (void)dos::read_ahead(handle_);
                break;
            case OUTPUT:
                err = create_then_open(sharing | dos::ACCESS_WRITE);
                break;
            case APPEND: {
                const uint8_t m = sharing | dos::ACCESS_READ_WRITE;
                // The existing file is tried first to keep its contents. Only "file not found"
                // leads to the create, which would empty a file that another program merely has
                // locked.
                err = dos::open(name_, m, handle_);
                if (err == dos::ERR_FILE_NOT_FOUND) err = create_then_open(m);
                if (err == 0) {
                    uint32_t pos;
                    err = dos::seek(handle_, 0, dos::SEEK_FROM_END, pos);
                    // is_open_ ends up false after a failed seek, so close would do nothing later;
                    // the handle has to be given back here.
                    if (err != 0) (void)dos::close(handle_);
                }
                break;
            }
        }
        is_open_ = err == 0;
        return err;
    }

    uint16_t read(uint8_t* buf, uint16_t size, uint16_t& got) override {
        got = 0;
        return dos::read(handle_, buf, size, got);
    }

    uint16_t write(const uint8_t* buf, uint16_t size) override {
        uint16_t written = 0;
        const uint16_t err = dos::write(handle_, buf, size, written);
        if (err != 0) return err;
        // DOS reports a full disk as a success with fewer bytes written: 100 of 128 bytes gives
        // error 101.
        return written < size ? DISK_WRITE_ERROR : 0;
    }

    // Nothing is held back here, since write passes its bytes straight to DOS.
    uint16_t flush() override { return 0; }

    uint16_t rewind() override {
        uint32_t pos = 0;
        return dos::seek(handle_, 0, dos::SEEK_FROM_START, pos);
    }

    uint16_t close() override {
        if (!is_open_) return 0;
        const uint16_t err = dos::close(handle_);
        // After a failed close the device still counts as open, so close can be called again;
        // after a good one a second call returns 0.
        if (err == 0) is_open_ = false;
        return err;
    }

private:
    // The create call cannot share: create (emptying the file), close, and
    // open again with the sharing mode.
    uint16_t create_then_open(uint8_t mode) {
        uint16_t h = 0;
        uint16_t err = dos::create(name_, 0, h);
        if (err != 0) return err;
        err = dos::close(h);
        if (err != 0) return err;
        return dos::open(name_, mode, handle_);
    }

    PString name_;
    uint16_t handle_ = 0;
    bool is_open_ = false;
};

}  // namespace

void assign_shared_text(TextFile& f, const PString& name, bool others_may_read, bool others_may_write) {
    set_share_mode(others_may_read, others_may_write);
    assign_device(f, std::make_shared<SharedTextDevice>(name));
    // Cut to the same length as the device's own copy, so both name the same path.
    f.name = name.substr(0, dos::PATH_MAX_CHARS);
}
