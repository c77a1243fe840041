// The line layout: log4net pattern conversions and .NET date formats.
#include <gtest/gtest.h>

#include <string>

#include "LogSandbox.h"
#include "logging/PatternLayout.h"

namespace {
using QvMT4Connector::Logging::Event;
using QvMT4Connector::Logging::Level;
using QvMT4Connector::Logging::PatternLayout;
using QvMT4Connector::TestSupport::At;
using QvMT4Connector::TestSupport::LogSandbox;

struct LayoutCase {
  const char* pattern;
  const char* line;
};

std::string Render(const char* pattern, const Event& event) {
  std::string out;
  PatternLayout(pattern).Render(event, out);
  return out;
}

Event Saturday() {
  Event e;
  e.time = At(2013, 5, 4, 9, 3, 7, 45);
  e.level = Level::Info;
  e.logger = "QvMT4";
  e.message = "sent";
  e.thread = 42;
  return e;
}

TEST(Layout, ConversionsPaddingAndTruncation) {
  LogSandbox sandbox;
  const LayoutCase cases[] = {
      {"%date|%-5p|%logger|%message%newline", "2013-05-04 09:03:07,045|INFO |QvMT4|sent\r\n"},
      {"%d|%p|%c|%m|%t%n", "2013-05-04 09:03:07,045|INFO|QvMT4|sent|42\r\n"},
      {"%level/%thread", "INFO/42"},
      {"[%6p]", "[  INFO]"},
      {"[%-7level]", "[INFO   ]"},
      {"[%.3logger]", "[MT4]"},
      {"[%-8.3c]", "[MT4     ]"},
      {"[%2m]", "[sent]"},
      {"100%% %m", "100% sent"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Render(c.pattern, Saturday()), c.line);
  }
  EXPECT_TRUE(sandbox.Diagnostics().empty());
}

TEST(Layout, DatesInDotNetFormats) {
  const LayoutCase cases[] = {
      {"%date{HH:mm:ss}", "09:03:07"},
      {"%date{yyyyMMdd}", "20130504"},
      {"%d{dd MMM yyyy}", "04 May 2013"},
      {"%d{dddd d/M/yy}", "Saturday 4/5/13"},
      {"%d{ddd MMMM}", "Sat May"},
      {"%d{hh:mm tt}", "09:03 AM"},
      {"%d{H:m:s}", "9:3:7"},
      {"%d{fff|ff|f|ffff}", "045|04|0|0450"},
      {"%d{ISO8601}", "2013-05-04 09:03:07,045"},
      {"%d{ABSOLUTE}", "09:03:07,045"},
      {"%d{DATE}", "04 May 2013 09:03:07,045"},
      {"%d{'at' HH\\h \"o'clock\"}", "at 09h o'clock"},
      {"%d{'_'yyyy-MM-dd}", "_2013-05-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Render(c.pattern, Saturday()), c.line);
  }

  Event evening = Saturday();
  evening.time = At(2012, 2, 29, 21, 5, 0, 0);
  EXPECT_EQ(Render("%d{h tt dddd s.FFF}", evening), "9 PM Wednesday 0");
  evening.time.millisecond = 500;
  EXPECT_EQ(Render("%d{s.FFF}", evening), "0.5");
}

// One layout renders line after line: each line carries its own moment, down to the millisecond,
// whatever the line before it showed.
TEST(Layout, EachLineOfOneLayoutShowsItsOwnTime) {
  PatternLayout layout("%date{yyyy-MM-dd HH:mm:ss,fff tt}|%m");
  Event e = Saturday();
  const struct {
    QvMT4Connector::Platform::LocalTime time;
    const char* line;
  } lines[] = {
      {At(2013, 5, 4, 9, 3, 7, 45), "2013-05-04 09:03:07,045 AM|sent"},
      {At(2013, 5, 4, 9, 3, 7, 45), "2013-05-04 09:03:07,045 AM|sent"},
      {At(2013, 5, 4, 9, 3, 7, 46), "2013-05-04 09:03:07,046 AM|sent"},
      {At(2013, 5, 4, 9, 3, 8, 46), "2013-05-04 09:03:08,046 AM|sent"},
      {At(2013, 5, 4, 21, 3, 8, 46), "2013-05-04 21:03:08,046 PM|sent"},
      {At(2013, 5, 5, 21, 3, 8, 46), "2013-05-05 21:03:08,046 PM|sent"},
      {At(2014, 6, 5, 21, 3, 8, 46), "2014-06-05 21:03:08,046 PM|sent"},
      {At(2013, 5, 4, 9, 3, 7, 45), "2013-05-04 09:03:07,045 AM|sent"},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.line);
    e.time = l.time;
    std::string out;
    layout.Render(e, out);
    EXPECT_EQ(out, l.line);
  }
}

TEST(Layout, AnErrorTextFollowsTheWholeLine) {
  Event e = Saturday();
  e.errorText = "broken pipe\r\nat send";
  EXPECT_EQ(Render("%p|%m%n", e), "INFO|sent\r\nbroken pipe\r\nat send\r\n");
  EXPECT_EQ(Render("%m [%t]", e), "sent [42]broken pipe\r\nat send\r\n");
}

TEST(Layout, UnknownConversionsAreReportedAndWrittenAsText) {
  const LayoutCase cases[] = {
      {"%foo|%m", "%foo|sent"},
      {"%-5x{opt}|%m", "%-5x{opt}|sent"},
      {"%5|%m", "%5|sent"},
      {"%m%", "sent%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    LogSandbox sandbox;
    EXPECT_EQ(Render(c.pattern, Saturday()), c.line);
    ASSERT_EQ(sandbox.Diagnostics().size(), 1u);
    EXPECT_NE(sandbox.Diagnostics()[0].find("unknown conversion"), std::string::npos);
  }
}

}  // namespace
