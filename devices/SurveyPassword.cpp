/*
 * Turns a survey password into a tagged, salted PBKDF2 text and checks a typed password against
 * such a text or against older clear text. Hashing draws a new salt, derives the hash and writes
 * both as hex after the iteration count. Checking takes all three back out of the stored field, so
 * fields written with another count or hash length still work within the limits. A malformed field
 * answers false, just as a wrong password does.
 */
#include "SurveyPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr char kTag[] = "$pbkdf2-sha256$";
constexpr int kIterations = 100000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Bounds a stored iteration count, so a crafted file cannot stall the prompt.
constexpr long kMaxIterations = 10000000;

std::string ToHex(const unsigned char* data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Accepts only the form ToHex writes, lower-case digits in pairs: "3f" gives 3 * 16 + 15 = 63,
// while "3F" is refused. The even length, checked first, keeps text[i + 1] in range.
bool FromHex(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool Derive(const std::string& clear, const std::vector<unsigned char>& salt, long iterations, std::size_t length,
            std::vector<unsigned char>& out)
{
    out.assign(length, 0);
    return PKCS5_PBKDF2_HMAC(clear.data(), static_cast<int>(clear.size()), salt.data(), static_cast<int>(salt.size()),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(length), out.data()) == 1;
}

} // namespace

// Returns an empty string when no random salt can be had or the derivation fails, so callers must
// test for it before storing the result.
std::string HashSurveyPassword(const std::string& clearText)
{
    std::vector<unsigned char> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), kSaltBytes) != 1)
        return {};
    std::vector<unsigned char> hash;
    if (!Derive(clearText, salt, kIterations, kHashBytes, hash))
        return {};
    return kTag + std::to_string(kIterations) + "$" + ToHex(salt.data(), salt.size()) + "$" +
           ToHex(hash.data(), hash.size());
}

bool IsHashedSurveyPassword(const std::string& stored) { return stored.rfind(kTag, 0) == 0; }

bool CheckSurveyPassword(const std::string& typed, const std::string& stored)
{
    if (!IsHashedSurveyPassword(stored)) {
        // Clear text from an older file: compare every byte whatever differs first.
        if (typed.size() != stored.size())
            return false;
        return CRYPTO_memcmp(typed.data(), stored.data(), stored.size()) == 0;
    }
    // sizeof counts the closing null, so one less is the tag's 15 characters. For a field made
    // above, rest holds "100000", "$", 32 salt digits, "$" and 64 hash digits, which puts d1 at 6
    // and d2 at 39.
    const std::string rest = stored.substr(sizeof kTag - 1);
    const auto d1 = rest.find('$');
    const auto d2 = d1 == std::string::npos ? d1 : rest.find('$', d1 + 1);
    if (d2 == std::string::npos)
        return false;
    char* end = nullptr;
    const std::string iterText = rest.substr(0, d1);
    const long iterations = std::strtol(iterText.c_str(), &end, 10);
    if (iterText.empty() || *end || iterations < 1 || iterations > kMaxIterations)
        return false;
    std::vector<unsigned char> salt, expected, actual;
    // An empty hash must be refused: comparing zero bytes would match whatever was typed.
    if (!FromHex(rest.substr(d1 + 1, d2 - d1 - 1), salt) || !FromHex(rest.substr(d2 + 1), expected) ||
        expected.empty() || expected.size() > 64)
        return false;
    if (!Derive(typed, salt, iterations, expected.size(), actual))
        return false;
    return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}
