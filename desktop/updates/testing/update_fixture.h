// What the update tests share: an HTTPS server on 127.0.0.1 whose certificate is the client's
// only root, keys and signatures made by the real minisign, zip archives made by python3's
// zipfile, and an application state over the fake engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "desktop/app/app_state.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "desktop/updates/updates.h"
#include "pivora/platform/processes.h"

namespace pivora::desktop::updates::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string shell_quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Runs a shell command line of the test; true when it succeeded.
inline bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

inline std::string base64_of(const std::filesystem::path& path) {
  const auto out = path.string() + ".b64";
  if (!run("base64 -w0 " + shell_quoted(path) + " > " + shell_quoted(out))) return {};
  return read_file(out);
}

// A minisign key pair without a password in `dir`: the public key file's Base64.
struct MinisignKeys {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_base64;
};

inline MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  MinisignKeys keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
  EXPECT_TRUE(run("minisign -G -W -p " + shell_quoted(keys.public_file) + " -s " +
                  shell_quoted(keys.secret_file) + " > /dev/null"));
  keys.public_base64 = base64_of(keys.public_file);
  return keys;
}

// Signs `file` into `file`.minisig: prehashed by default, legacy with `legacy`, with minisign's
// own trusted comment unless one is given. The signature file's Base64.
inline std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                                 bool legacy = false, const std::string& comment = {}) {
  const auto signature = file.string() + ".minisig";
  std::string command = "minisign -S -s " + shell_quoted(keys.secret_file) + " -m " +
                        shell_quoted(file) + " -x " + shell_quoted(signature);
  if (legacy) command += " -l";
  if (!comment.empty()) command += " -t '" + comment + "'";
  EXPECT_TRUE(run(command + " > /dev/null"));
  return base64_of(signature);
}

// Builds a zip archive with python3's zipfile from a small python expression list of entries:
// each entry is (name, text, unix_mode) with unix_mode 0 for none.
inline void make_zip(const std::filesystem::path& out, const std::string& entries,
                     const std::string& after = {}) {
  const auto script = out.string() + ".py";
  write_file(script,
             "import zipfile, sys\n"
             "entries = " +
                 entries +
                 "\n"
                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                 "    for name, text, mode in entries:\n"
                 "        info = zipfile.ZipInfo(name)\n"
                 "        info.compress_type = zipfile.ZIP_DEFLATED\n"
                 "        if mode: info.external_attr = mode << 16\n"
                 "        info.create_system = 3 if mode else 0\n"
                 "        z.writestr(info, text)\n" +
                 after);
  ASSERT_TRUE(run("python3 " + shell_quoted(script) + " " + shell_quoted(out)));
}

// The python entries of a complete portable copy, then `extra`.
inline std::string portable_entries(const std::string& extra = {}) {
  return "[('Pivora.exe', 'new program', 0o100755), ('resources/', '', 0o40755), "
         "('resources/tessel.exe', 'engine', 0o100755), ('resources/SDL3.dll', 'sdl', 0), "
         "('resources/runtime-manifest.json', '{}', 0), ('drivers/manifest.json', '{}', 0)" +
         extra + "]";
}

// The HTTPS server of testing/tls_server.py over a routes folder.
class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(routes());
    EXPECT_TRUE(
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout " +
            shell_quoted(dir / "key.pem") + " -out " + shell_quoted(certificate()) +
            " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
            "2> /dev/null"));
    auto child = platform::spawn_piped(
        "/usr/bin/python3",
        {std::string(PIVORA_UPDATES_TESTING_DIR) + "/tls_server.py", certificate().string(),
         (dir / "key.pem").string(), routes().string()});
    EXPECT_TRUE(child.has_value());
    if (!child) return;
    child_ = std::move(*child);
    const auto line = child_->read_line(platform::ChildProcess::Stream::output,
                                        std::chrono::milliseconds(30'000));
    port_ = line.text;
    EXPECT_FALSE(port_.empty());
  }
  ~TlsServer() {
    if (child_) {
      child_->close_input();
      child_->wait(std::chrono::milliseconds(10'000));
    }
  }

  std::filesystem::path routes() const { return dir_ / "routes"; }
  std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
  std::string origin() const { return "https://127.0.0.1:" + port_; }
  // A file served as it is, or a route description (tls_server.py).
  void put(const std::string& path, const std::string& content) const {
    write_file(routes() / path, content);
  }
  void route(const std::string& path, const std::string& json) const {
    write_file(routes() / (path + ".route"), json);
  }
  bool reached(const std::string& gate) const {
    return std::filesystem::exists(routes() / (gate + ".reached"));
  }
  void open(const std::string& gate) const { write_file(routes() / (gate + ".open"), ""); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::string port_;
};

}  // namespace pivora::desktop::updates::testing
