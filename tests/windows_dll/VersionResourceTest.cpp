// The version resource of the DLL, read as Explorer's Details tab reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class VersionInfo {
 public:
  // Found the way LoadLibrary finds a bare name: beside the program first.
  explicit VersionInfo(const char* file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    if (size == 0) return;
    data_.resize(size);
    if (!GetFileVersionInfoA(file, 0, size, data_.data())) data_.clear();
  }
  bool Present() const { return !data_.empty(); }
  const VS_FIXEDFILEINFO* Fixed() const {
    void* p = nullptr;
    UINT n = 0;
    if (!VerQueryValueA(data_.data(), "\\", &p, &n) || n < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(p);
  }
  // A string of the first language block that the resource lists.
  std::string String(const std::string& key) const {
    struct Translation {
      WORD language, codePage;
    };
    void* p = nullptr;
    UINT n = 0;
    if (!VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation", &p, &n) || n < sizeof(Translation)) return "";
    const auto* t = static_cast<const Translation*>(p);
    char block[64];
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", t->language, t->codePage);
    if (!VerQueryValueA(data_.data(), (block + key).c_str(), &p, &n) || n == 0) return "";
    return static_cast<const char*>(p);
  }

 private:
  std::vector<char> data_;
};

TEST(VersionResource, TheDllReportsProductAndVersion) {
  const VersionInfo info("QvMT4Connector.dll");
  ASSERT_TRUE(info.Present()) << "no version resource";
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_GE(std::sscanf(QV_VERSION, "%u.%u.%u", &major, &minor, &patch), 2);
  const VS_FIXEDFILEINFO* fixed = info.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(info.String("ProductName"), "QvMT4Connector");
  EXPECT_EQ(info.String("ProductVersion"), QV_VERSION);
  EXPECT_EQ(info.String("FileVersion"), QV_VERSION);
  EXPECT_EQ(info.String("OriginalFilename"), "QvMT4Connector.dll");
  EXPECT_NE(info.String("FileDescription"), "");
  EXPECT_NE(info.String("LegalCopyright").find("Copyright"), std::string::npos);
}

}  // namespace
