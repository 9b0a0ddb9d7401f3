/*
 * Tests Log against a recording host and a real hcData: which levels pass the gnMsgLevel threshold
 * and the label each gets, the source name and host rules of the three logs, which host failures
 * reach the caller, and the text of an error report, also as stopAndReport writes it.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include "common/hc_data.h"
#include "common/member_table.h"

namespace sw {
namespace {

// A host that records its log lines, and can be told to fail.
class RecordingHost final : public AutomationObject<RecordingHost> {
 public:
  // writelog stores each line as the type and the message joined by "|", and raises the automation
  // error instead while fail is set.
  static const MemberTable<RecordingHost>& members() {
    static const MemberTable<RecordingHost> table{
        method<RecordingHost>("writelog",
                              [](RecordingHost& h, Args& a) {
                                if (h.fail) raiseError(kErrAutomation);
                                h.lines.push_back(argument<std::string>(a, 0) + "|" +
                                                  argument<std::string>(a, 1));
                                return Variant();
                              }),
    };
    return table;
  }
  std::vector<std::string> lines;
  bool fail = false;
};

struct LogFixture {
  std::shared_ptr<hcData> state = std::make_shared<hcData>();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  // A fresh hcData has gnMsgLevel 0, so once a log is attached, every level from 0 up reaches the
  // host unless a case sets a threshold.
  Log attach(Log log) {
    log.setSharedState(state);
    log.setHost(host);
    log.setHostReady(true);
    return log;
  }
};

TEST(LogTest, LevelsLabelsAndThreshold) {
  struct Case {
    int32_t threshold, level;
    const char* line;  // nullptr: dropped
  } cases[] = {
      {1, 0, nullptr},
      {1, 1, "Snapwatch Debug Level 2|m"},
      {0, 0, "Snapwatch Debug|m"},
      {0, 2, "Snapwatch Info|m"},
      {0, 3, "Snapwatch Warning|m"},
      {4, 3, nullptr},
      {4, 4, "Snapwatch Error|m"},
      {4, 7, "Snapwatch Unknown Error|m"},
      {5, 4, nullptr},
      {0, -1, nullptr},
  };
  // Each case gets its own fixture, so lines from earlier cases never mix in; a level above 4,
  // such as 7, is still written, with the label Unknown Error.
  for (const auto& c : cases) {
    LogFixture f;
    Log log = f.attach(Log::forPlugin());
    f.state->gnMsgLevel = c.threshold;
    log.writelog("m", c.level);
    if (c.line) {
      EXPECT_EQ(f.host->lines, std::vector<std::string>{c.line}) << c.threshold << "/" << c.level;
    } else {
      EXPECT_TRUE(f.host->lines.empty()) << c.threshold << "/" << c.level;
    }
  }
}

TEST(LogTest, SourcesAndHostRules) {
  LogFixture f;
  Log plugin = f.attach(Log::forPlugin());
  // The plug-in's log drops lines while the host-ready flag is clear, and the servers' logs ignore
  // that flag; all three share one host, so its lines arrive in call order.
  plugin.setHostReady(false);
  plugin.writelog("before callback", kLogError);  // dropped without an error
  Log capture = f.attach(Log::forCaptureServer());
  capture.writelog("c", kLogError);
  Log annot = f.attach(Log::forAnnotationServer());
  annot.writelog("a", kLogInfo);
  EXPECT_EQ(f.host->lines, (std::vector<std::string>{"Grabworks Error|c", "Annotex Info|a"}));

  // A failing host call reaches the plug-in's and capture server's callers, not the
  // annotation server's.
  f.host->fail = true;
  EXPECT_THROW(capture.writelog("x", kLogError), AutomationError);
  EXPECT_NO_THROW(annot.writelog("x", kLogError));
  // A capture-server log with no host raises from writelog, while ErrorReport on the same log
  // passes the failure over.
  Log noHost = Log::forCaptureServer();
  noHost.setSharedState(f.state);
  EXPECT_THROW(noHost.writelog("x", kLogError), AutomationError);
  EXPECT_NO_THROW(noHost.ErrorReport(5, "x", "y()"));  // reporting passes over failures
}

TEST(LogTest, ErrorReportText) {
  LogFixture f;
  Log log = f.attach(Log::forPlugin());
  f.state->gnMsgLevel = 4;
  log.ErrorReport(13, "Type mismatch", "GetCameraInfo()");
  EXPECT_EQ(f.host->lines,
            std::vector<std::string>{"Snapwatch Error|An unexpected error occured in the "
                                     "GetCameraInfo() function/subroutine:  [13 - Type mismatch]"});
}

TEST(LogTest, StopAndReportWritesTheReportAndKeepsWhatWasDone) {
  LogFixture f;
  Log log = f.attach(Log::forPlugin());
  int done = 0;
  // The put of 40000 into the 16-bit gnMsBetweenImages raises 6, so the body stops after its first
  // step; stopAndReport returns false and logs one report naming the routine.
  bool ok = stopAndReport(log, "GetIniFileSettings()", [&] {
    done = 1;
    putProperty(f.state, "gnMsBetweenImages", Variant(40000));
    done = 2;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(f.host->lines.size(), 1u);
  EXPECT_EQ(f.host->lines[0],
            "Snapwatch Error|An unexpected error occured in the GetIniFileSettings() "
            "function/subroutine:  [6 - Overflow]");
}

}  // namespace
}  // namespace sw
