/*
 * Seals and opens boxes with AES-256-GCM under a key derived anew for each box. Both directions
 * take the same path: the nonce is settled first, deriveCipherKey feeds it to HKDF as the salt,
 * the cipher context is initialised with the derived key and the same nonce, runCipher passes the
 * bytes through, and the tag is read or checked last. sealBox and openBox only allocate the result
 * and hand over to the Into versions. The fetched algorithms are shared by the whole process,
 * while the contexts belong to one thread and are reused from box to box.
 */
#include "crypto/sealed_box.h"

#include "core/failure.h"

#include <algorithm>
#include <climits>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace vesk {

namespace {

constexpr size_t kCipherKeyLength = 32;
// EVP updates take an int length; larger inputs go through in slices.
constexpr qsizetype kSliceLength = qsizetype(1) << 30;

// OpenSSL keeps its error queue per thread. The oldest entry is taken as the reason and the rest
// is dropped, so that a later failure does not report leftovers of this one. With an empty queue
// the text names only the step.
[[noreturn]] void opensslFailure(const char* step) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    QString text = QStringLiteral("Sealing: %1 failed").arg(QLatin1StringView(step));
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += QStringLiteral(": ") + QString::fromLatin1(reason);
    }
    throw Failure(text + u'.');
}

void checkBoxLength(qsizetype length) {
    if (length < kSealedBoxOverhead)
        throw Failure(QStringLiteral("The sealed box is shorter than %1 bytes.").arg(kSealedBoxOverhead),
                      FailureKind::Decoding);
}

void wipe(char* bytes, qsizetype length) {
    // A plain memset of a buffer that is about to be freed may be optimised away; OPENSSL_cleanse
    // is not.
    if (length > 0)
        OPENSSL_cleanse(bytes, size_t(length));
}

// Fetching an algorithm costs more than sealing a small box, so each is fetched once per process.
const EVP_CIPHER* aes256Gcm() {
    // The static is initialised once, even when several threads arrive together. A failed fetch is
    // kept too: the pointer stays null and each later call throws.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        opensslFailure("fetching AES-256-GCM");
    return cipher;
}

EVP_KDF* hkdf() {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    if (!kdf)
        opensslFailure("fetching HKDF");
    return kdf;
}

// Owns one cipher context and one KDF context. The constructor does not throw when a context
// cannot be created or the digest cannot be set; it leaves a null pointer or digestSet_ false, and
// the accessor throws when it is asked. If only the cipher context is missing, the digest is not
// set either, so kdf() throws as well.
class ThreadContexts {
public:
    ThreadContexts() : cipher_(EVP_CIPHER_CTX_new()), kdf_(EVP_KDF_CTX_new(hkdf())) {
        if (!cipher_ || !kdf_)
            return;
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        digestSet_ = EVP_KDF_CTX_set_params(kdf_, params) == 1;
    }
    ~ThreadContexts() {
        EVP_CIPHER_CTX_free(cipher_);
        EVP_KDF_CTX_free(kdf_);
    }
    // A copy would free the same two contexts a second time.
    ThreadContexts(const ThreadContexts&) = delete;
    ThreadContexts& operator=(const ThreadContexts&) = delete;

    EVP_CIPHER_CTX* cipher() {
        if (!cipher_)
            opensslFailure("creating the cipher context");
        return cipher_;
    }
    EVP_KDF_CTX* kdf() {
        if (!kdf_ || !digestSet_)
            opensslFailure("creating the HKDF context");
        return kdf_;
    }

private:
    EVP_CIPHER_CTX* cipher_;
    EVP_KDF_CTX* kdf_;
    bool digestSet_ = false;
};

ThreadContexts& contexts() {
    thread_local ThreadContexts perThread;
    return perThread;
}

// Wipes the derived key however the sealing ends.
struct CipherKey {
    unsigned char bytes[kCipherKeyLength];
    ~CipherKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

void deriveCipherKey(const QString& key, const QString& chatUuid, const QString& userUuid,
                     const unsigned char* nonce, CipherKey& out) {
    QByteArray material = key.toUtf8();
    QByteArray info = chatUuid.toUtf8();
    info += userUuid.toUtf8();
    // An empty QByteArray may have no storage; OpenSSL wants a pointer even for zero bytes.
    static char empty = 0;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, material.isEmpty() ? &empty : material.data(),
                                          size_t(material.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(nonce),
                                          size_t(kNonceLength)),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.isEmpty() ? &empty : info.data(),
                                          size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    const int derived = EVP_KDF_derive(contexts().kdf(), out.bytes, sizeof out.bytes, params);
    // Wiped before the result is checked, so the UTF-8 copy of the key is also cleared when the
    // derivation fails.
    wipe(material.data(), material.size());
    if (derived != 1)
        opensslFailure("deriving the box key");
}

// Runs the cipher over in, writing as many bytes to out.
template <typename Update>
void runCipher(Update update, EVP_CIPHER_CTX* ctx, const char* in, qsizetype length, char* out,
               const char* step) {
    // A length of 2^30 + 5 goes through as a slice of 2^30 bytes and one of 5; a length of 0 makes
    // no call. GCM gives out as many bytes as it takes in, so any other count in written is a
    // failure, and the offset done serves both in and out.
    for (qsizetype done = 0; done < length;) {
        const int slice = int(std::min(length - done, kSliceLength));
        int written = 0;
        if (update(ctx, reinterpret_cast<unsigned char*>(out + done), &written,
                   reinterpret_cast<const unsigned char*>(in + done), slice) != 1 ||
            written != slice)
            opensslFailure(step);
        done += slice;
    }
}

} // namespace

// The nonce is drawn straight into the first 12 bytes of out and has to be there before the key is
// derived from it. With 100 bytes of plaintext the nonce takes bytes 0 to 11, the ciphertext 12 to
// 111 and the tag 112 to 127. When a step throws, out may be partly written.
void sealBoxInto(const QString& key, const QString& chatUuid, const QString& userUuid, QByteArrayView plain,
                 char* out) {
    auto* nonce = reinterpret_cast<unsigned char*>(out);
    if (RAND_bytes(nonce, int(kNonceLength)) != 1)
        opensslFailure("drawing the nonce");
    CipherKey cipherKey;
    deriveCipherKey(key, chatUuid, userUuid, nonce, cipherKey);

    EVP_CIPHER_CTX* ctx = contexts().cipher();
    // GCM's default IV length is the 12 bytes of the nonce.
    if (EVP_EncryptInit_ex2(ctx, aes256Gcm(), cipherKey.bytes, nonce, nullptr) != 1)
        opensslFailure("starting the cipher");
    char* ciphertext = out + kNonceLength;
    runCipher(EVP_EncryptUpdate, ctx, plain.data(), plain.size(), ciphertext, "sealing");
    // GCM holds no bytes back, so the final call must add none. It completes the tag, which can be
    // read only afterwards.
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ciphertext + plain.size()), &finalLength) !=
            1 ||
        finalLength != 0)
        opensslFailure("finishing the box");
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(kTagLength), ciphertext + plain.size()) != 1)
        opensslFailure("reading the tag");
}

qsizetype openBoxInto(const QString& key, const QString& chatUuid, const QString& userUuid,
                      QByteArrayView box, char* out) {
    // This has to come first: a shorter box would make plainLength negative, and the nonce and tag
    // would be read past its end. A box of exactly 28 bytes is valid and holds an empty plaintext.
    checkBoxLength(box.size());
    const qsizetype plainLength = box.size() - kSealedBoxOverhead;
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
    CipherKey cipherKey;
    deriveCipherKey(key, chatUuid, userUuid, nonce, cipherKey);

    EVP_CIPHER_CTX* ctx = contexts().cipher();
    if (EVP_DecryptInit_ex2(ctx, aes256Gcm(), cipherKey.bytes, nonce, nullptr) != 1)
        opensslFailure("starting the cipher");
    // Decryption writes plaintext before the tag has been checked, so whatever earlier slices left
    // in out is wiped before the exception goes on.
    try {
        runCipher(EVP_DecryptUpdate, ctx, box.data() + kNonceLength, plainLength, out, "opening");
    } catch (...) {
        wipe(out, plainLength);
        throw;
    }
    // The tag is only read, though the control call takes a mutable pointer.
    char tag[kTagLength];
    std::copy_n(box.data() + kNonceLength + plainLength, kTagLength, tag);
    int finalLength = 0;
    // The expected tag must be set before the final call, because that call does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(kTagLength), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out + plainLength), &finalLength) != 1) {
        wipe(out, plainLength);
        // This Failure does not go through opensslFailure, so the queue is cleared here; otherwise
        // the next failure on this thread could report this entry as its reason.
        ERR_clear_error();
        throw Failure(QStringLiteral("The sealed box does not authenticate: wrong key or damaged data."),
                      FailureKind::Sealing);
    }
    return plainLength;
}

QByteArray sealBox(const QString& key, const QString& chatUuid, const QString& userUuid,
                   const QByteArray& plain) {
    // The bytes can start uninitialised because sealBoxInto fills the whole array: nonce,
    // ciphertext and tag.
    QByteArray box(plain.size() + kSealedBoxOverhead, Qt::Uninitialized);
    sealBoxInto(key, chatUuid, userUuid, plain, box.data());
    return box;
}

QByteArray openBox(const QString& key, const QString& chatUuid, const QString& userUuid,
                   const QByteArray& box) {
    // openBoxInto checks the length again, but the allocation needs it earlier: a 20-byte box
    // would ask for -8 bytes.
    checkBoxLength(box.size());
    QByteArray plain(box.size() - kSealedBoxOverhead, Qt::Uninitialized);
    openBoxInto(key, chatUuid, userUuid, box, plain.data());
    return plain;
}

} // namespace vesk
