// SignatureCheck: the detached signatures of the files a fleet writes, in
// minisign's format (FILE.minisig beside each file, made with `minisign
// -S`): Ed25519 over the file (legacy "Ed") or over its BLAKE2b-512 hash
// ("ED"), and the global signature over the signature and its trusted
// comment. A file passes when one of the trusted public keys (minisign's
// .pub files) made both. Builds without libsodium (the Windows build)
// refuse to check rather than pass a file unchecked.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvcli {

class SignatureCheck {
public:
    // Whether this build can check signatures at all.
    static bool Available();

    // Reads a public key file. False with *error naming it and the fault.
    bool AddKey(const std::string& path, std::string* error);
    bool Empty() const { return m_keys.empty(); }

    // Checks `file` against `file`.minisig. False with *error naming the
    // file and what is wrong (missing, malformed, unknown key, bad).
    bool Verify(const std::string& file, std::string* error) const;

private:
    struct Key {
        std::array<uint8_t, 8> id;
        std::array<uint8_t, 32> publicKey;
        std::string path;
    };
    std::vector<Key> m_keys;
};

// The trusted keys named in the configuration file (`trusted-key = FILE`
// lines): $QVLNK_CONFIG, else (Windows) %APPDATA%\qvlnk\qvlnk.conf, else
// $XDG_CONFIG_HOME/qvlnk/qvlnk.conf, else ~/.config/qvlnk/qvlnk.conf; a
// missing file names none. False with
// *error naming the file and line of a malformed one.
bool ConfiguredTrustedKeys(std::vector<std::string>* keys, std::string* source, std::string* error);

}  // namespace qvcli
