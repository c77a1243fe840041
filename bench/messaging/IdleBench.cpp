// What a started library costs while the Expert Advisor does nothing: the process's CPU time over a
// quiet period after QvInit (both connections open, heartbeats running), against the local broker.
//   bench_idle [seconds]     (default 60)
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "connector/RaRU4DAV.h"
#include "platform/Platform.h"

namespace {
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  using QvMT4Connector::RaRU4DAV;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  try {
    std::string folder = (std::filesystem::temp_directory_path() / "qvidle-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp");
    QvMT4Connector::Platform::Testing::SetExecutableDirectory(folder);
    QvMT4Connector::Platform::Testing::SetCurrentDirectory(folder);
    const std::string sys = "idle" + QvMT4Connector::Platform::NewUuid().substr(0, 8);
    if (RaRU4DAV::QvInit("127.0.0.1", "bench", "bench-password", sys.c_str(), 1, "bench") != "ok") {
      throw std::runtime_error("QvInit failed: is the broker running (scripts/broker.sh start)?");
    }
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = CpuSeconds() - before;
    std::printf("idle CPU over %d s after QvInit: %.4f s (%.4f %% of a core)\n", seconds, used,
                100.0 * used / seconds);
    RaRU4DAV::QvDeInit();
    std::filesystem::remove_all(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_idle: %s\n", e.what());
    return 1;
  }
  return 0;
}
