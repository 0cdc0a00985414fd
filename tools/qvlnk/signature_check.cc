#include "signature_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#if defined(QVLNK_HAVE_SODIUM)
#include <sodium.h>
#endif

#include "text_format.h"

namespace qvcli {

namespace {

#if defined(QVLNK_HAVE_SODIUM)
// A key or signature file is a few lines; anything longer is no such file.
constexpr size_t kMaxSmallFile = 4096;
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;
constexpr size_t kGlobalBytes = 64;
constexpr size_t kHashChunk = 64 * 1024;
const char kUntrusted[] = "untrusted comment:";
const char kTrusted[] = "trusted comment: ";

bool ReadSmall(const std::string& path, std::string* text, std::string* error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    char buf[kMaxSmallFile + 1];
    size_t n = std::fread(buf, 1, sizeof buf, in.get());
    if (n > kMaxSmallFile) {
        *error = path + ": longer than a minisign file is (" + std::to_string(kMaxSmallFile) + " bytes)";
        return false;
    }
    text->assign(buf, n);
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string HexId(const uint8_t* id) {
    // minisign shows the key ID as the 8 bytes read little-endian.
    std::string out;
    for (int i = 7; i >= 0; --i) out += Format("%02X", id[i]);
    return out;
}

bool Base64(const std::string& text, std::vector<uint8_t>* out, size_t expected) {
    out->assign(text.size(), 0);
    size_t len = 0;
    if (sodium_base642bin(out->data(), out->size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    out->resize(len);
    return len == expected;
}

bool InitSodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}
#endif

}  // namespace

bool SignatureCheck::Available() {
#if defined(QVLNK_HAVE_SODIUM)
    return true;
#else
    return false;
#endif
}

bool SignatureCheck::AddKey(const std::string& path, std::string* error) {
#if defined(QVLNK_HAVE_SODIUM)
    std::string text;
    if (!ReadSmall(path, &text, error)) return false;
    std::string encoded;
    for (const std::string& line : Lines(text))
        if (!line.empty() && line.rfind(kUntrusted, 0) != 0) {
            encoded = line;
            break;
        }
    std::vector<uint8_t> raw;
    if (!InitSodium() || !Base64(encoded, &raw, kKeyBytes) || raw[0] != 'E' || raw[1] != 'd') {
        *error = path + ": not a minisign public key (made with minisign -G)";
        return false;
    }
    Key k;
    std::memcpy(k.id.data(), raw.data() + 2, 8);
    std::memcpy(k.publicKey.data(), raw.data() + 10, 32);
    k.path = path;
    m_keys.push_back(k);
    return true;
#else
    *error = path + ": --trusted-key is not available in this build (it has no signature library); "
                    "check the signatures on a Linux machine";
    return false;
#endif
}

bool SignatureCheck::Verify(const std::string& file, std::string* error) const {
#if defined(QVLNK_HAVE_SODIUM)
    const std::string sigPath = file + ".minisig";
    std::string text;
    if (!ReadSmall(sigPath, &text, error)) {
        *error = file + ": no signature: " + *error;
        return false;
    }
    std::vector<std::string> lines = Lines(text);
    std::vector<uint8_t> sig, global;
    auto malformed = [&]() {
        *error = file + ": " + sigPath + " is not a minisign signature";
        return false;
    };
    if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) return malformed();
    if (!InitSodium() || !Base64(lines[1], &sig, kSignatureBytes) || !Base64(lines[3], &global, kGlobalBytes))
        return malformed();
    bool prehashed = sig[0] == 'E' && sig[1] == 'D';
    if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd')) return malformed();
    const Key* key = nullptr;
    for (const Key& k : m_keys)
        if (std::memcmp(k.id.data(), sig.data() + 2, 8) == 0) key = &k;
    if (!key) {
        *error = file + ": signed by key " + HexId(sig.data() + 2) + ", which is not a trusted key";
        return false;
    }
    // The file: hashed as it streams ("ED"), or whole ("Ed", the legacy form).
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!in) {
        *error = file + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> message;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kHashChunk]);
    size_t n;
    while ((n = std::fread(buf.get(), 1, kHashChunk, in.get())) > 0) {
        if (prehashed) crypto_generichash_update(&state, buf.get(), n);
        else message.insert(message.end(), buf.get(), buf.get() + n);
    }
    if (std::ferror(in.get())) {
        *error = file + ": " + std::strerror(errno);
        return false;
    }
    if (prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, message.data(), message.size());
    }
    if (crypto_sign_verify_detached(sig.data() + 10, message.data(), message.size(), key->publicKey.data()) != 0) {
        *error = file + ": bad signature (the file is not what key " + HexId(sig.data() + 2) + " signed)";
        return false;
    }
    std::string trusted = lines[2].substr(std::strlen(kTrusted));
    std::vector<uint8_t> signedComment(sig.begin() + 10, sig.end());
    signedComment.insert(signedComment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global.data(), signedComment.data(), signedComment.size(), key->publicKey.data()) != 0) {
        *error = file + ": bad signature (its trusted comment was changed)";
        return false;
    }
    return true;
#else
    *error = file + ": signatures cannot be checked in this build";
    return false;
#endif
}

bool ConfiguredTrustedKeys(std::vector<std::string>* keys, std::string* source, std::string* error) {
    std::string path;
    if (const char* c = std::getenv("QVLNK_CONFIG"); c && *c) {
        path = c;
#if defined(_WIN32)
    } else if (const char* a = std::getenv("APPDATA"); a && *a) {
        path = std::string(a) + "\\qvlnk\\qvlnk.conf";
#endif
    } else if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        path = std::string(x) + "/qvlnk/qvlnk.conf";
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        path = std::string(h) + "/.config/qvlnk/qvlnk.conf";
    } else {
        return true;
    }
    *source = path;
    std::ifstream in(path);
    if (!in) return true;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        size_t eq = line.find('=');
        auto trim = [](std::string s) {
            size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        if (eq == std::string::npos) {
            *error = path + ": line " + std::to_string(number) + ": \"" + trim(line) + "\" is no setting (name = value)";
            return false;
        }
        std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        // Settings of other commands share the file.
        if (name != "trusted-key") continue;
        if (value.empty()) {
            *error = path + ": line " + std::to_string(number) + ": trusted-key without a file";
            return false;
        }
        keys->push_back(value);
    }
    return true;
}

}  // namespace qvcli
