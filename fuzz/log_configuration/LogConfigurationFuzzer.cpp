// The log4net XML configuration: the external file is anyone's to edit. Each input is applied as
// the configuration, then one line is written through it.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logging/Repository.h"
#include "logging/XmlConfigurator.h"

namespace Logging = QvMT4Connector::Logging;

namespace {
// Configured file names stay plain names in the working folder (no separator, no parent), so a run
// writes, and its retention deletes, nothing outside that folder.
bool ConfinedToWorkingFolder(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return true;  // refused as a whole: nothing is applied
  bool confined = true;
  const auto check = [&](std::string_view v) {
    if (v.find_first_of("/\\") != std::string_view::npos || v.find("..") != std::string_view::npos) confined = false;
  };
  struct Walker : pugi::xml_tree_walker {
    decltype(check)& c;
    explicit Walker(decltype(check)& f) : c(f) {}
    bool for_each(pugi::xml_node& node) override {
      c(node.value());
      for (const auto& a : node.attributes()) c(a.value());
      return true;
    }
  } walker(check);
  doc.traverse(walker);
  return confined;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  if (!ConfinedToWorkingFolder(xml)) return -1;  // not kept in the corpus
  Logging::XmlConfigurator::Configure(xml);
  Logging::Repository::Write(*Logging::Repository::GetLogger("fuzz"), Logging::Level::Error, "a line", "an error");
  return 0;
}
