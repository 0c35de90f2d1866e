// The Linux registrations, in a temporary home with its own XDG folders.
#ifndef _WIN32

#include "app/desktop_registration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The line the link registration must leave in [Default Applications] of mimeapps.list; it has no
// newline, so each expectation appends "\n".
const char kHandlerLine[] = "x-scheme-handler/tarnwick=tarnwick-j2534-helper.desktop";

// Reads the file in binary mode so line endings, including "\r\n", are compared byte for byte; a
// file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, so a test can seed files inside config folders that do not
// exist yet.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Returns a ProgramPathProvider that always yields `p` with an empty Error, so each test chooses
// the program path that ends up in the Exec lines.
ProgramPathProvider pathIs(const std::string& p) {
  return [p] { return Result<std::string>{p, Error()}; };
}

// A temporary folder as HOME, XDG_CONFIG_HOME and XDG_DATA_HOME; the previous
// values come back afterwards.
class DesktopRegistrationTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place and returns null on failure, which ends SetUp. Each of
  // the three variables is saved before it is overridden, with std::nullopt when it was unset. The
  // "home" folder is never created, so any write that falls back to HOME shows up as a new folder
  // (see the checks on "home" below).
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  // Puts each variable back to its saved value, or unsets it when it was unset before, and only
  // then deletes the whole temporary tree.
  void TearDown() override {
    for (const auto& s : saved) {
      if (s.second) {
        setenv(s.first.c_str(), s.second->c_str(), 1);
      } else {
        unsetenv(s.first.c_str());
      }
    }
    fs::remove_all(root);
  }

  // The temporary folder that holds home, config and data; it is removed in TearDown.
  fs::path root;
  // Variable name paired with its value before SetUp, or std::nullopt when it was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Expected link entry: the quoted program path followed by %u, hidden from menus, and the scheme
// in MimeType with a trailing semicolon.
const char kLinkEntry[] =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Tarnwick J2534 Helper\n"
    "Comment=Lets the Tarnwick web app reach your J2534 pass-thru interface\n"
    "Exec=\"/opt/tarnwick/j2534-helper\" %u\n"
    "Terminal=true\n"
    "NoDisplay=true\n"
    "MimeType=x-scheme-handler/tarnwick;\n";

// Expected sign-in entry: the Exec line has no %u and there is no MimeType, so a start at sign-in
// gets no link argument.
const char kAutostartEntry[] =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Tarnwick J2534 Helper\n"
    "Comment=Lets the Tarnwick web app reach your J2534 pass-thru interface\n"
    "Exec=\"/opt/tarnwick/j2534-helper\"\n"
    "Terminal=true\n"
    "X-GNOME-Autostart-enabled=true\n";

// With both XDG variables set, the link job writes only below data and config. It creates no
// autostart folder and touches nothing below HOME.
TEST_F(DesktopRegistrationTest, InstallProtocolWritesTheEntryAndTheDefaultHandler) {
  DesktopRegistrations reg(pathIs("/opt/tarnwick/j2534-helper"));
  Error err = reg.installProtocol();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(readFile(root / "data/applications/tarnwick-j2534-helper.desktop"), kLinkEntry);
  EXPECT_EQ(readFile(root / "config/mimeapps.list"), std::string("[Default Applications]\n") + kHandlerLine + "\n");
  EXPECT_FALSE(fs::exists(root / "config/autostart"));
  EXPECT_FALSE(fs::exists(root / "home"));
  // Nothing is left behind from the writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "config"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "data/applications"), fs::directory_iterator()), 1);
}

// The old tarnwick line in [Default Applications] is replaced where it stood. The same key under
// [Added Associations] and the other sections is left alone, and the unterminated last line gains
// a newline.
TEST_F(DesktopRegistrationTest, InstallProtocolKeepsTheUsersOtherAssociations) {
  const std::string before =
      "[Added Associations]\n"
      "x-scheme-handler/tarnwick=other.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "text/html=firefox.desktop\n"
      "x-scheme-handler/tarnwick=old-helper.desktop\n"
      "x-scheme-handler/mailto=thunderbird.desktop\n"
      "\n"
      "[Removed Associations]\n"
      "image/png=gimp.desktop";
  writeFile(root / "config/mimeapps.list", before);
  // The mode set here must survive the rewrite, which the stat check below verifies.
  chmod((root / "config/mimeapps.list").c_str(), 0600);
  DesktopRegistrations reg(pathIs("/opt/tarnwick/j2534-helper"));
  ASSERT_TRUE(reg.installProtocol().ok());
  EXPECT_EQ(readFile(root / "config/mimeapps.list"),
            "[Added Associations]\n"
            "x-scheme-handler/tarnwick=other.desktop;\n"
            "\n"
            "[Default Applications]\n"
            "text/html=firefox.desktop\n" +
                std::string(kHandlerLine) +
                "\n"
                "x-scheme-handler/mailto=thunderbird.desktop\n"
                "\n"
                "[Removed Associations]\n"
                "image/png=gimp.desktop\n");
  struct stat st;
  ASSERT_EQ(stat((root / "config/mimeapps.list").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The rewrite goes to the link's target: config/mimeapps.list is still a symbolic link afterwards,
// and the target file holds the new handler line.
TEST_F(DesktopRegistrationTest, InstallProtocolWritesThroughASymbolicLink) {
  writeFile(root / "dotfiles/mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
  fs::create_directories(root / "config");
  fs::create_symlink(root / "dotfiles/mimeapps.list", root / "config/mimeapps.list");
  ASSERT_TRUE(DesktopRegistrations(pathIs("/x")).installProtocol().ok());
  EXPECT_TRUE(fs::is_symlink(root / "config/mimeapps.list"));
  EXPECT_EQ(readFile(root / "dotfiles/mimeapps.list"),
            std::string("[Default Applications]\ntext/html=firefox.desktop\n") + kHandlerLine + "\n");
}

// The sign-in job writes only below config/autostart and creates no data folder. Removal deletes
// only its own entry, and it still succeeds when the entry or the whole config folder is already
// gone.
TEST_F(DesktopRegistrationTest, StartupEntryComesAndGoes) {
  DesktopRegistrations reg(pathIs("/opt/tarnwick/j2534-helper"));
  const fs::path entry = root / "config/autostart/tarnwick-j2534-helper.desktop";
  writeFile(root / "config/autostart/other.desktop", "[Desktop Entry]\n");

  ASSERT_TRUE(reg.installStartup().ok());
  EXPECT_EQ(readFile(entry), kAutostartEntry);
  EXPECT_FALSE(fs::exists(root / "data"));

  ASSERT_TRUE(reg.removeStartup().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(root / "config/autostart/other.desktop"));

  Error again = reg.removeStartup();  // already absent
  EXPECT_TRUE(again.ok()) << again.text();
  fs::remove_all(root / "config");
  EXPECT_TRUE(reg.removeStartup().ok());  // no folder at all
}

TEST_F(DesktopRegistrationTest, FoldersFollowTheEnvironment) {
  struct Case {
    const char* config;  // XDG_CONFIG_HOME, nullptr for unset
    const char* data;    // XDG_DATA_HOME
    const char* entry;   // where the link entry lands, below root
    const char* list;    // where mimeapps.list lands
  };
  // Cases give absolute paths without the root prefix; the `set` lambda below adds it.
  const std::string r = root.string();
  // Unset, empty and relative XDG values all fall back to HOME/.local/share and HOME/.config. Only
  // absolute values are used as given.
  const Case cases[] = {
      {nullptr, nullptr, "home/.local/share/applications", "home/.config"},
      {"", "", "home/.local/share/applications", "home/.config"},
      {"relative/config", "relative/data", "home/.local/share/applications", "home/.config"},
      {"/CONFIG", "/DATA", "DATA/applications", "CONFIG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each case starts from an empty root, so files left by the previous case cannot satisfy the
    // exists checks.
    fs::remove_all(root);
    fs::create_directories(root);
    auto set = [&](const char* name, const char* v) {
      if (!v) return (void)unsetenv(name);
      // A value that starts with '/' is placed below root, for example "/CONFIG" becomes root +
      // "/CONFIG". A relative value is set unchanged.
      std::string value = v[0] == '/' ? r + v : v;
      setenv(name, value.c_str(), 1);
    };
    set("XDG_CONFIG_HOME", c.config);
    set("XDG_DATA_HOME", c.data);
    DesktopRegistrations reg(pathIs("/p"));
    ASSERT_TRUE(reg.installProtocol().ok());
    ASSERT_TRUE(reg.installStartup().ok());
    EXPECT_TRUE(fs::exists(root / c.entry / "tarnwick-j2534-helper.desktop"));
    EXPECT_TRUE(fs::exists(root / c.list / "mimeapps.list"));
    // The autostart folder sits in the same config folder as mimeapps.list, whichever way that
    // folder was chosen.
    EXPECT_TRUE(fs::exists(root / c.list / "autostart/tarnwick-j2534-helper.desktop"));
  }
}

TEST_F(DesktopRegistrationTest, FailuresAreReported) {
  // A failing path provider's text comes back unchanged from both install jobs, and nothing is
  // created below config.
  DesktopRegistrations noPath([] { return Result<std::string>{"", Error::failure("no /proc", 2)}; });
  EXPECT_EQ(noPath.installProtocol().text(), "no /proc");
  EXPECT_EQ(noPath.installStartup().text(), "no /proc");
  EXPECT_FALSE(fs::exists(root / "config"));

  // The config home lies below a plain file: nothing can be made there.
  writeFile(root / "file", "x");
  setenv("XDG_CONFIG_HOME", (root / "file/config").c_str(), 1);
  DesktopRegistrations reg(pathIs("/p"));
  // The message names the folder that could not be created, followed by the system's text for a
  // path that runs through a plain file.
  const std::string cannot = "could not create " + (root / "file/config").string() + ": Not a directory";
  EXPECT_EQ(reg.installStartup().text(), cannot);
  EXPECT_EQ(reg.installProtocol().text(), cannot);
  // Only failure is checked here; the removal cannot look inside a config folder that lies below a
  // file.
  EXPECT_FALSE(reg.removeStartup().ok());
}

TEST(DesktopExec, QuotesThePathForTheDesktopEntry) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/helper", "\"/usr/bin/helper\" %u"},
      {"/home/me/My Tools/helper", "\"/home/me/My Tools/helper\" %u"},
      {"/a\"b", "\"/a\\\\\"b\" %u"},           // " -> \" -> \\"
      {"/a`b$c", "\"/a\\\\`b\\\\$c\" %u"},     // ` and $ likewise
      {"/a\\b", "\"/a\\\\\\\\b\" %u"},         // \ -> \\ -> \\\\ (four)
      {"/100%/x", "\"/100%%/x\" %u"},          // percent doubled
      {"/a\nb\tc", "\"/a\\nb\\tc\" %u"},       // string escapes
  };
  for (const auto& c : cases) EXPECT_EQ(desktopExec(c.first, "%u"), c.second) << c.first;
  // An empty argument leaves just the quoted path, with no trailing space.
  EXPECT_EQ(desktopExec("/x y", ""), "\"/x y\"");
}

TEST(WithDefaultApplication, PlacesTheOneLineAndKeepsTheRest) {
  const std::string L = "k=v.desktop\n";
  // A missing section is appended, with one blank line before it unless the text already ends with
  // a blank line. The new line goes after the section's last entry and before the blank line that
  // precedes the next section. An existing key is replaced in place: it is matched after trimming
  // spaces, and the replaced line loses its "\r\n" while other lines keep theirs. "kk" and "#k" do
  // not match, and k in [X] is kept. When the key appears twice in a section, a single line takes
  // the place of both.
  const std::pair<std::string, std::string> cases[] = {
      {"", "[Default Applications]\n" + L},
      {"[Added Associations]\na=b\n", "[Added Associations]\na=b\n\n[Default Applications]\n" + L},
      {"[Added Associations]\na=b\n\n", "[Added Associations]\na=b\n\n[Default Applications]\n" + L},
      {"# mine\n", "# mine\n\n[Default Applications]\n" + L},
      {"[Default Applications]\n", "[Default Applications]\n" + L},
      {"[Default Applications]\na=b\n\n[X]\nk=old\n", "[Default Applications]\na=b\n" + L + "\n[X]\nk=old\n"},
      {"[Default Applications]\nk=old\na=b", "[Default Applications]\n" + L + "a=b\n"},
      {"[Default Applications]\n k = old \r\na=b\r\n", "[Default Applications]\n" + L + "a=b\r\n"},
      {"[Default Applications]\nkk=x\n#k=old\n", "[Default Applications]\nkk=x\n#k=old\n" + L},
      {"[Default Applications]\na=b\n[Default Applications]\nk=1\nk=2\n",
       "[Default Applications]\na=b\n[Default Applications]\n" + L},
  };
  for (const auto& c : cases) EXPECT_EQ(withDefaultApplication(c.first, "k", "v.desktop"), c.second) << c.first;
}

}  // namespace

#endif  // _WIN32
