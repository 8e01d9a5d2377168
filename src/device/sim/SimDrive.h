// One simulated drive: answers INQUIRY and takes the vendor download command as a drive's
// firmware loader would. It only decides; the transport does the waiting, storing and tracing.
// While a transport that keeps firmware holds it, the drive puts a download in a spool rather
// than in its memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "IdentityText.h"  // the record, model and revision lengths
#include "ImageBuffer.h"
#include "SimDownloadSpool.h"
#include "SimDriveSet.h"
#include "SimSense.h"
#include "Transport.h"

namespace teskaro {

// What the drive has been flashed with: its revision (4 characters) and the image it took, in
// memory or, whole, in a spool.
struct SimFirmware {
    std::string Revision;
    ImageBuffer Image;
    std::shared_ptr<const SimDownloadSpool> Spooled{};
};

// The drive's answer to one command, before the transport has waited for it.
struct SimReply {
    std::uint8_t Status = SS_COMP;
    int DelayMs = 0;
    // The sense of a failure when it is not the one its status stands for.
    std::optional<SenseCode> Sense{};
    // Set on a good final command: the transport installs it once the delay is over.
    std::optional<SimFirmware> Flashed;
};

// Where the identification record lies in an image of size bytes whose byte at the record's
// usual place is usualByte, found as the program finds it; nothing when the image is too short to
// hold it.
std::optional<std::size_t> ImageRecordAt(std::size_t size, std::uint8_t usualByte);
// The same for an image held whole.
std::optional<std::size_t> FindImageRecord(std::span<const std::uint8_t> image);

class SimDrive {
public:
    explicit SimDrive(SimDriveDescription description);

    [[nodiscard]] const SimDriveDescription& Description() const { return description_; }
    // Vendor padded to 8 and product padded to 16, as the identification record names a model.
    [[nodiscard]] const std::string& Model() const { return model_; }
    [[nodiscard]] const std::string& Revision() const { return revision_; }

    // Takes firmware flashed earlier (from the state folder) or just now.
    void Install(const SimFirmware& firmware);
    // Runs the revision that firmware kept since (by another program) carries; a flash of its
    // own still under way is left as it is.
    void TakeRevision(const std::string& revision);

    // Carries out one command addressed to this drive. A good final command leaves the drive
    // busy (answering 4) until Install or Abandon.
    SimReply Receive(const ScsiRequest& request);
    // Ends the busy spell of a good final command without taking its firmware.
    void Abandon() { busy_ = false; }
    // Whether downloads starting from now are spooled.
    void SpoolDownloads(bool spool) { spools_ = spool; }

private:
    SimReply Inquiry(const ScsiRequest& request);
    SimReply VitalProductData(const ScsiRequest& request) const;
    // Turns the drive into the device its description says it becomes.
    void Become();
    SimReply Download(const ScsiRequest& request);
    // The bytes the drive keeps of each full block's transfer.
    [[nodiscard]] std::size_t BlockBytes() const;
    SimReply Refuse();
    // Appends a block to the download, in the spool or in memory.
    bool Assemble(std::span<const std::uint8_t> block);
    // Takes what the spool holds into memory and goes on without it; false when it can't.
    bool BackToMemory();
    // The record's model and revision of the download as assembled; nothing when it has none
    // or its bytes can't be read.
    std::optional<std::array<std::uint8_t, ModelLength + RevisionLength>> AssembledRecord();

    SimDriveDescription description_;
    std::string model_;
    std::string revision_;
    ImageBuffer assembled_;
    std::shared_ptr<SimDownloadSpool> spool_;  // instead of assembled_ while set
    bool spools_ = false;
    bool started_ = false;  // a download has begun and not yet ended
    int downloadCommands_ = 0;
    int inquiries_ = 0;
    bool gone_ = false;
    bool busy_ = false;
};

}  // namespace teskaro
