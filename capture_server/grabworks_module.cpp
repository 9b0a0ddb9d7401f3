/*
 * The capture server's module routines: the whole-second clock, status and logging, retention of a
 * camera's image files, the last-image record with a process report, and the pre- and post-capture
 * actions. Each routine reads its settings from the shared state that holdObjects installed and
 * reaches the host by method name through callMethod. TrimFiles, UpdateLastImageTaken and
 * CheckPostProcess run inside stopAndReport under their own routine name; runPreCaptureAction does
 * not, so its errors reach the caller. Status numbers mark the progress: 4 for the pre-capture
 * action, 9 to 11 for retention, 12 for the last-image record.
 */
#include "capture_server/grabworks_module.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "common/conversions.h"
#include "common/picture_name.h"

namespace sw::grabworks {

GrabworksModule::GrabworksModule(GrabworksServices services)
    : services_(std::move(services)),
      fileOps_(std::make_unique<APIFile>()),
      builder_(std::make_unique<strConcat>()) {
  // Set once here: every DeleteFile that TrimFiles issues runs with these flags.
  fileOps_->NoConfirm = true;
  fileOps_->Silent = true;
}

Date GrabworksModule::now() const {
  const Date t = services_.clock->now();
  // The serial counts days: it is scaled to seconds, floored and scaled back. The 1e-6 keeps a
  // time that is a whole second, but stored just below it, from dropping a second. For example,
  // serial 0.5 gives 43200 s and stays 0.5.
  return Date{std::floor(t.serial * 86400.0 + 1e-6) / 86400.0};
}

capture::SteadyTime GrabworksModule::steadyNow() const {
  // Without an injected clock the process's steady clock is used.
  return services_.steadyNow ? services_.steadyNow() : std::chrono::steady_clock::now();
}

void GrabworksModule::letPendingMessagesRun() const {
  if (services_.letPendingMessagesRun) services_.letPendingMessagesRun();
}

void GrabworksModule::holdObjects(ObjectRef host, ObjectRef state, ObjectRef annotation) {
  // The old shared state goes first, then the host and annotation references; only then are the
  // new ones held and the log pointed at them.
  gb_ = SharedState();
  host_.reset();
  annotation_.reset();
  host_ = std::move(host);
  annotation_ = std::move(annotation);
  gb_ = SharedState(std::move(state));
  log_.setHost(host_);
  log_.setSharedState(gb_.object());
}

void GrabworksModule::dropAll() {
  gb_ = SharedState();
  annotation_.reset();
  builder_.reset();
  fileOps_.reset();
  host_.reset();
  log_.setSharedState(nullptr);
  log_.setHost(nullptr);
}

void GrabworksModule::writelog(const std::string& message, int32_t level) {
  log_.writelog(message, level);
}

void GrabworksModule::ErrorReport(int32_t number, const std::string& description,
                                  const std::string& routine) {
  log_.ErrorReport(number, description, routine);
}

void GrabworksModule::setStatus(int16_t status) {
  gb_.gnStatus(status);
  gb_.gdtLastStatus(now());
}

void GrabworksModule::TrimFiles() {
  stopAndReport(*this, "TrimFiles()", [&] {
    setStatus(9);
    writelog("Checking image files " + generalDateText(now()), kLogDebug);
    const std::string directory = gb_.gsCaptureDirectory();
    const std::string captureName = gb_.gsCaptureFileName();
    // The pattern is only written to the log; the listing below matches names with isPictureOf.
    const std::string pattern = directory + captureName + "_*.jpg";
    writelog("Searching for " + pattern, kLogDebug);
    // Only the camera's own pictures count: its capture name, "_" and a stamp, as the picture
    // names are written. "*" and "?" in a capture name are characters like any other.
    if (const std::string fault = captureNameFault(captureName); !fault.empty())
      raiseError(kErrInvalidCall, "Capture name '" + captureName + "' refused: " + fault);
    // The pictures are named directory + capture name: a directory without its trailing "/"
    // puts its last part in front of the capture name, as the names are written.
    const std::string prefix = directory + captureName;
    // For example, directory "/img/cam" and capture name "front" give folder "/img/" and own name
    // "camfront". A prefix without any "/" lists "." and uses the whole prefix as the name.
    const size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string ownName = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    const int32_t keep = gb_.gnNumberOfImagesToKeep();

    gaImageFiles.clear();
    // Room for the images to take, the ones kept, three more and slot 0, with a negative sum
    // clamped to 0.
    gaImageFiles.reserve(std::max(0, gb_.gnNumberOfImagesToTake() + keep + 3) + 1);
    gaImageFiles.emplace_back();  // names start at index 1
    std::error_code ec;
    // A folder that cannot be opened or read further ends the listing without an error. Entries
    // whose type cannot be read are skipped.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code typeError;
      if (!it->is_regular_file(typeError)) continue;
      std::string name = it->path().filename().string();
      if (isPictureOf(name, ownName)) gaImageFiles.push_back(std::move(name));
    }
    const int32_t count = static_cast<int32_t>(gaImageFiles.size()) - 1;
    // With no pictures found, the routine returns before the closing log line.
    if (count == 0) return;

    if (keep < 0) {
      // A negative count would reach past the list: it keeps every image.
      writelog("Number of images to keep is " + std::to_string(keep) + " - no image purged",
               kLogWarning);
    } else if (count > keep) {
      setStatus(10);
      writelog("Start Sort ...", kLogDebug);
      // Slot 0 stays in place; only the names are sorted.
      std::sort(gaImageFiles.begin() + 1, gaImageFiles.end());
      writelog("End Sort ...", kLogDebug);
      writelog(
          "There are " + std::to_string(count) + " image files in " + directory + " ... Purging",
          kLogDebug2);
      setStatus(11);
      // Deletes the first count − keep names in sorted order. With count 7 and keep 5, i runs 5
      // and 6, removing indices 1 and 2. With keep 0, every picture is deleted.
      for (int32_t i = keep; i <= count - 1; ++i) {
        const std::string& name = gaImageFiles[static_cast<size_t>(i - keep + 1)];
        fileOps_->DeleteFile(directory + name);
        writelog("Purging file " + name, kLogDebug);
      }
    }
    writelog("Done Checking image files " + generalDateText(now()), kLogDebug);
  });
}

std::vector<ProcessInfo> readProcessList() {
  std::map<long, ProcessInfo> byId;
  // statm reports sizes in pages; this converts them to bytes.
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string id = it->path().filename().string();
    long pid = 0;
    // Only directory names that parse as positive numbers are processes.
    if (std::from_chars(id.data(), id.data() + id.size(), pid).ec != std::errc() || pid <= 0)
      continue;
    ProcessInfo info;
    if (!std::getline(std::ifstream(it->path() / "comm"), info.name)) continue;  // gone
    unsigned long long size = 0, resident = 0;
    std::ifstream statm(it->path() / "statm");
    // The second statm field is the resident page count. If it is unreadable, residentBytes stays
    // 0.
    if (statm >> size >> resident) info.residentBytes = resident * static_cast<uint64_t>(pageSize);
    // Keyed by pid, so the result comes out in process-id order.
    byId.emplace(pid, std::move(info));
  }
  std::vector<ProcessInfo> out;
  for (auto& [pid, info] : byId)
    out.push_back(std::move(info));
  return out;
}

void GrabworksModule::UpdateLastImageTaken() {
  stopAndReport(*this, "UpdateLastImageTaken()", [&] {
    setStatus(12);
    callMethod(host_, "SaveINISetting",
               {"Thumbs", "LastImageName", gsLastImageFile, gb_.gsIniFile()});
    // The report is built only at message level 1 or lower.
    if (gb_.gnMsgLevel() <= 1) {
      std::string report;
      const std::string_view wanted = kProcessList;
      const auto processes = services_.processes ? services_.processes() : readProcessList();
      for (const ProcessInfo& p : processes) {
        // A substring test on the comma-joined list, so a name matching part of an entry also
        // counts. Empty names are skipped.
        if (p.name.empty() || wanted.find(p.name) == std::string_view::npos) continue;
        report +=
            p.name + " - " + numberText(static_cast<double>(p.residentBytes) / 1024.0) + " | ";
      }
      callMethod(host_, "writelog", {"Process info", report});
    }
  });
}

void GrabworksModule::runPreCaptureAction() {
  if (!gb_.gbCameraProvided() || gb_.gsPreCaptureName().empty()) return;
  setStatus(4);
  const std::string type = gb_.gsPreCaptureType();
  // Type "S" runs a script and "E" triggers an event. Any other type still sets status 4 but does
  // nothing.
  if (type == "S") callMethod(host_, "Run", {gb_.gsPreCaptureName()});
  if (type == "E") callMethod(host_, "TriggerEvent", {gb_.gsPreCaptureName()});
}

void GrabworksModule::CheckPostProcess() {
  stopAndReport(*this, "CheckPostProcess()", [&] {
    if (!gb_.gbCameraProvided() || gb_.gsPostCaptureName().empty()) return;
    const std::string type = gb_.gsPostCaptureType();
    if (type == "S") {
      // A new host event under kPostEventName gets its misc fields and the script name. Its
      // reference is dropped before the event is triggered by name.
      const int16_t ref = callMethod(host_, "NewEvent", {kPostEventName}).toInteger();
      ObjectRef event = callMethod(host_, "GetEvent", {ref}).toObject();
      putProperty(event, "misc", int32_t{16});
      putProperty(event, "misc2", int32_t{8});
      putProperty(event, "scripts", gb_.gsPostCaptureName());
      event.reset();
      callMethod(host_, "TriggerEvent", {kPostEventName});
    }
    if (type == "E") callMethod(host_, "TriggerEvent", {gb_.gsPostCaptureName()});
  });
}

}  // namespace sw::grabworks
