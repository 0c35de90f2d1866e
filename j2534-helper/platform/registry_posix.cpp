// Linux pass-thru libraries register themselves as one JSON file per driver in
// ~/.passthru/, with the keys "NAME", "VENDOR" and "FUNCTION_LIB". This twin
// shows that folder as the machine-wide driver root
// HKEY_LOCAL_MACHINE\SOFTWARE\PassThruSupport.04.04: each *.json file is a
// subkey named after the file (without ".json"), in file-name order, and its
// keys are the values "Name", "Vendor" and "FunctionLibrary". A leading "~/"
// in FUNCTION_LIB is expanded to the home folder. Nothing else exists here:
// every other key reads as absent and nothing can be written.

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/registry.h"

namespace {

const char kDriverRoot[] = "software\\passthrusupport.04.04";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string home() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

std::string driverFolder() { return home() + "/.passthru"; }

Error notFound() { return Error::failure("The system cannot find the file specified.", kErrorFileNotFound); }
Error readOnly() { return Error::failure("Access is denied.", kErrorAccessDenied); }

class FolderKey : public RegistryKey {
 public:
  Error subkeyNames(std::vector<std::string>* names) override {
    DIR* dir = opendir(driverFolder().c_str());
    if (!dir) return Error::failure(std::strerror(errno), errno);
    std::vector<std::string> found;
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) found.push_back(n.substr(0, n.size() - 5));
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    names->insert(names->end(), found.begin(), found.end());
    return Error();
  }
  Error readValue(const std::string&, ValueKind*, std::string*) override { return notFound(); }
  Error setString(const std::string&, const std::string&) override { return readOnly(); }
  Error deleteValue(const std::string&) override { return readOnly(); }
};

class DriverFileKey : public RegistryKey {
 public:
  explicit DriverFileKey(nlohmann::json doc) : doc_(std::move(doc)) {}

  Error subkeyNames(std::vector<std::string>*) override { return Error(); }

  Error readValue(const std::string& name, ValueKind* kind, std::string* text) override {
    const char* key = name == "Name" ? "NAME" : name == "Vendor" ? "VENDOR" : name == "FunctionLibrary" ? "FUNCTION_LIB" : nullptr;
    if (!key || !doc_.contains(key)) return notFound();
    const nlohmann::json& v = doc_[key];
    text->clear();
    if (!v.is_string()) {
      *kind = ValueKind::Other;
      return Error();
    }
    *kind = ValueKind::String;
    *text = v.get<std::string>();
    *text = text->substr(0, text->find('\0'));
    if (name == "FunctionLibrary" && text->compare(0, 2, "~/") == 0) *text = home() + text->substr(1);
    return Error();
  }
  Error setString(const std::string&, const std::string&) override { return readOnly(); }
  Error deleteValue(const std::string&) override { return readOnly(); }

 private:
  nlohmann::json doc_;
};

class PassthruFolderRegistry : public Registry {
 public:
  KeyResult openKey(Hive hive, const std::string& path, uint32_t) override {
    std::string p = lower(path);
    if (hive != Hive::LocalMachine || p.compare(0, sizeof kDriverRoot - 1, kDriverRoot) != 0) {
      return {nullptr, notFound()};
    }
    std::string rest = path.substr(sizeof kDriverRoot - 1);
    if (rest.empty()) {
      DIR* dir = opendir(driverFolder().c_str());
      if (!dir) return {nullptr, notFound()};
      closedir(dir);
      return {std::make_unique<FolderKey>(), Error()};
    }
    if (rest[0] != '\\' || rest.find('\\', 1) != std::string::npos || rest.find('/') != std::string::npos) {
      return {nullptr, notFound()};
    }
    std::ifstream in(driverFolder() + "/" + rest.substr(1) + ".json", std::ios::binary);
    if (!in) return {nullptr, notFound()};
    std::stringstream body;
    body << in.rdbuf();
    nlohmann::json doc = nlohmann::json::parse(body.str(), nullptr, false);
    if (!doc.is_object()) return {nullptr, Error::failure("The registry entry is not readable.", kErrorAccessDenied)};
    return {std::make_unique<DriverFileKey>(std::move(doc)), Error()};
  }

  KeyResult createKey(Hive, const std::string&, uint32_t) override { return {nullptr, readOnly()}; }
};

}  // namespace

Registry& systemRegistry() {
  static PassthruFolderRegistry registry;
  return registry;
}
