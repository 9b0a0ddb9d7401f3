// What the plug-in reaches outside its own code: the clock, the two servers, the settings
// dialog, message boxes, the event loop and the end of its own process. The program wires the
// real ones in main(); tests hand in stand-ins.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/automation_date.h"
#include "common/variant.h"

namespace sw {

// Creates the capture and annotation server objects by ProgID ("Grabworks.CaptureUtil",
// "Annotex.ImageUtil"). `eventSink`, when given, receives the object's events as calls by
// member name ("CaptureError", "CapPreviewDone", "CapCameraSwitch"). Raises 429 when the
// object cannot be created.
class ServerFactory {
 public:
  virtual ~ServerFactory() = default;
  virtual ObjectRef createObject(const std::string& progId, const ObjectRef& eventSink) = 0;
  // False once the process serving `progId` has ended (killed, crashed): a held object of it
  // answers nothing any more.
  virtual bool running(const std::string& progId) = 0;
};

class hspi;

// The modal settings window of the plug-in `plugin`. showModal() returns when the window closes;
// unload() frees it.
class ConfigDialog {
 public:
  virtual ~ConfigDialog() = default;
  virtual void showModal(hspi& plugin) = 0;
  virtual void unload() {}
};

enum class MessageBoxIcon { None, Critical, Warning };

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  virtual void show(const std::string& text, MessageBoxIcon icon) = 0;
};

// Ends the plug-in process. The program exits; a test records the request.
class ProcessExit {
 public:
  virtual ~ProcessExit() = default;
  virtual void endProcess() = 0;
};

struct PluginServices {
  const Clock* clock = nullptr;
  ServerFactory* servers = nullptr;
  // Optional: without a dialog the menu choice and ConfigIO only log their lines.
  ConfigDialog* dialog = nullptr;
  // Optional: without one, a message box is written to the plug-in's log at Warning level.
  MessageBox* messageBox = nullptr;
  ProcessExit* processExit = nullptr;
  // "Let pending messages run"; nothing when not set.
  std::function<void()> letPendingMessagesRun;
  // The folder the plug-in is installed in (the host's home): holds config/.
  std::filesystem::path homeFolder;
};

}  // namespace sw
