#include "MqlTerminal.h"

#include <stdexcept>

#include "NativeCall.h"

namespace QvMT4Connector::WindowsTests {

MqlArgument MqlArgument::Int(std::int32_t v) {
  MqlArgument a;
  a.kind = Kind::Int;
  a.i = v;
  return a;
}

MqlArgument MqlArgument::Long(std::int64_t v) {
  MqlArgument a;
  a.kind = Kind::Long;
  a.i = v;
  return a;
}

MqlArgument MqlArgument::Address(std::uint64_t v) {
  return sizeof(void*) == 8 ? Long(static_cast<std::int64_t>(v)) : Int(static_cast<std::int32_t>(v));
}

MqlArgument MqlArgument::Double(double v) {
  MqlArgument a;
  a.kind = Kind::Double;
  a.d = v;
  return a;
}

MqlArgument MqlArgument::Array(std::vector<unsigned char>& v) {
  MqlArgument a;
  a.kind = Kind::Array;
  a.array = &v;
  return a;
}

MqlTerminal::MqlTerminal(std::vector<MqlImport> imports) : imports_(std::move(imports)) {
  for (const auto& d : imports_) {
    if (modules_.count(d.module)) continue;
    HMODULE module = LoadLibraryA(d.module.c_str());
    if (module == nullptr) {
      for (auto& loaded : modules_) FreeLibrary(loaded.second);
      throw std::runtime_error("cannot load " + d.module);
    }
    modules_[d.module] = module;
  }
}

MqlTerminal::~MqlTerminal() {
  for (auto& loaded : modules_) FreeLibrary(loaded.second);
}

const MqlImport& MqlTerminal::Declaration(const std::string& name) const {
  for (const auto& d : imports_) {
    if (d.name == name) return d;
  }
  throw std::runtime_error(name + " is not declared");
}

std::uint64_t MqlTerminal::Call(const std::string& name, const std::vector<MqlArgument>& args) const {
  const MqlImport& d = Declaration(name);
  if (args.size() != d.parameters.size()) {
    throw std::runtime_error(d.Signature() + ": called with " + std::to_string(args.size()) + " arguments");
  }
  Arguments area;
  for (std::size_t n = 0; n < args.size(); ++n) {
    const MqlParameter& p = d.parameters[n];
    const MqlArgument& a = args[n];
    const std::string form = p.Form();
    if (form == "int" && a.kind == MqlArgument::Kind::Int) {
      area.Int(static_cast<std::int32_t>(a.i));
    } else if (form == "long" && a.kind == MqlArgument::Kind::Long) {
      area.Long(a.i);
    } else if (form == "double" && a.kind == MqlArgument::Kind::Double) {
      area.Double(a.d);
    } else if (form == "uchar&[]" && a.kind == MqlArgument::Kind::Array) {
      // The terminal passes the first element's address; an empty array has none to pass.
      area.Text(a.array->empty() ? nullptr : reinterpret_cast<const char*>(a.array->data()));
    } else {
      throw std::runtime_error(d.Signature() + ": argument " + std::to_string(n + 1) + " does not fit " + form);
    }
  }
  const FARPROC fn = GetProcAddress(modules_.at(d.module), d.name.c_str());
  if (fn == nullptr) throw std::runtime_error(d.module + " does not export " + d.name);
  const CallResult r = CallNative(reinterpret_cast<const void*>(fn), area);
  if (kCalleeRemovesArguments && r.removedBytes != d.ArgumentBytes()) {
    throw std::runtime_error(d.Signature() + " declares " + std::to_string(d.ArgumentBytes()) +
                             " argument bytes; the function removed " + std::to_string(r.removedBytes));
  }
  return r.value;
}

}  // namespace QvMT4Connector::WindowsTests
