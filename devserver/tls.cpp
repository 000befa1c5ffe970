/*
 * Keeps a small certificate authority and a server certificate for localhost in one directory and
 * builds the TLS configuration from them. On each call the stored pairs are read and checked, and
 * a pair that is missing, unreadable, mismatched or near its end is made anew. The server pair
 * depends on the CA, so replacing the CA replaces both. The helpers wrap OpenSSL objects in owning
 * pointers and turn its failures into std::runtime_error.
 */
#include "tls.h"

#include "files.h"

#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <stdexcept>

namespace vesk::devserver {

namespace {

constexpr int kCaDays = 3650;
constexpr int kServerDays = 397;
// A certificate with 30 days or less left is replaced when the set-up next runs, so a server
// certificate of 397 days is reused for about 367.
constexpr int kRenewDays = 30;

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;
using Bignum = std::unique_ptr<BIGNUM, Free>;

[[noreturn]] void failOpenSsl(const char* what) {
    // Reports the oldest queued error, usually the root cause, and empties the rest of the queue
    // so that a later failure is not blamed on it.
    char text[256] = "unknown error";
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(std::string("TLS set-up: ") + what + ": " + text);
}

// Only for OpenSSL calls that return exactly 1 on success; X509_sign returns a signature size and
// needs its own test.
void check(int ok, const char* what) {
    if (ok != 1)
        failOpenSsl(what);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing file gives empty bytes, which then parse to a null key or certificate and so lead
    // to a new pair instead of an error.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

Key readKey(const QByteArray& pem) {
    // The BIO reads the caller's bytes in place, so `pem` has to outlive it. Text that does not
    // parse yields null and leaves errors in OpenSSL's queue, which the caller clears.
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Cert readCert(const QByteArray& pem) {
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory still belongs to the BIO, so the bytes are copied before it is freed.
    return QByteArray(data, int(size));
}

QByteArray keyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted; only the file permissions protect it.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
    return bioBytes(bio.get());
}

QByteArray certPem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert), "write certificate");
    return bioBytes(bio.get());
}

// True when the certificate is valid now and for at least `days` more days.
bool validFor(X509* cert, int days) {
    const time_t now = time(nullptr);
    time_t later = now + time_t(days) * 86400;
    // X509_cmp_time returns 0 for a date it cannot read, and the strict comparisons then count the
    // certificate as invalid.
    return X509_cmp_time(X509_get0_notBefore(cert), const_cast<time_t*>(&now)) < 0 &&
           X509_cmp_time(X509_get0_notAfter(cert), &later) > 0;
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        failOpenSsl("generate key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // "hash" and "keyid:always" are computed from the certificates in this context, so the
    // subject's public key must be set before its key identifier is added, and the issuer must
    // already have one.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        failOpenSsl("certificate extension");
    // X509_add_ext stores a copy, so the extension is freed in either case, and before check() can
    // throw.
    const int ok = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    check(ok, "add certificate extension");
}

// A certificate for `key` named `commonName`, signed by `issuerKey`; self-signed when `issuer`
// is null.
Cert newCert(EVP_PKEY* key, const char* commonName, int days, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, which the extensions require.
    check(X509_set_version(cert.get(), 2), "certificate version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "serial number");
    // Clearing the top bit keeps the serial within 16 bytes, as a leading 0xff becomes 0x7f and
    // the encoding needs no extra zero byte to stay positive.
    serial[0] &= 0x7f;
    Bignum number(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())))
        failOpenSsl("serial number");
    // An hour of slack for clocks that run behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(days) * 86400);
    check(X509_set_pubkey(cert.get(), key), "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>("vesk devserver"), -1, -1, 0),
          "subject");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
          "subject");
    // A self-signed certificate is its own issuer, which is why the subject name has to be filled
    // in before this point.
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    } else {
        // A path length of 0 lets this CA sign server certificates but no further CAs.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers all the fields above; a later change would
    // make it invalid.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        failOpenSsl("sign certificate");
    return cert;
}

} // namespace

TlsSetup loadOrCreateTls(const QString& tlsDir) {
    // The directory is closed to other users before a key is written into it, and an existing one
    // is narrowed as well.
    if (!QDir().mkpath(tlsDir) ||
        !QFile::setPermissions(tlsDir,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw std::runtime_error("cannot make " + tlsDir.toStdString());
    const QDir dir(tlsDir);
    const QString caCertPath = dir.filePath(QStringLiteral("ca.pem"));
    const QString caKeyPath = dir.filePath(QStringLiteral("ca-key.pem"));
    const QString serverCertPath = dir.filePath(QStringLiteral("server.pem"));
    const QString serverKeyPath = dir.filePath(QStringLiteral("server-key.pem"));
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    QByteArray caPem = readFile(caCertPath);
    Cert ca = readCert(caPem);
    Key caKey = readKey(readFile(caKeyPath));
    bool caIsNew = false;
    if (!ca || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1 ||
        !validFor(ca.get(), kRenewDays)) {
        // Failed reads and checks may have queued errors; left there, they would be reported as
        // the cause of a later, unrelated failure.
        ERR_clear_error();
        caKey = newKey();
        ca = newCert(caKey.get(), "vesk devserver local CA", kCaDays, nullptr, caKey.get());
        caPem = certPem(ca.get());
        // Key and certificate are two separate writes. If the run stops between them, the new key
        // does not match the old certificate, and the next run notices and makes a fresh pair.
        writeFileAtomically(caKeyPath, keyPem(caKey.get()), ownerOnly);
        writeFileAtomically(caCertPath, caPem);
        caIsNew = true;
    }

    QByteArray serverPem = readFile(serverCertPath);
    QByteArray serverKeyPem = readFile(serverKeyPath);
    Cert server = readCert(serverPem);
    Key serverKey = readKey(serverKeyPem);
    // The signature is checked against the current CA, so a server certificate left over from an
    // earlier CA is replaced even if it is otherwise in order.
    if (caIsNew || !server || !serverKey || X509_check_private_key(server.get(), serverKey.get()) != 1 ||
        X509_verify(server.get(), X509_get0_pubkey(ca.get())) != 1 || !validFor(server.get(), kRenewDays)) {
        ERR_clear_error();
        serverKey = newKey();
        server = newCert(serverKey.get(), "localhost", kServerDays, ca.get(), caKey.get());
        serverPem = certPem(server.get());
        serverKeyPem = keyPem(serverKey.get());
        writeFileAtomically(serverKeyPath, serverKeyPem, ownerOnly);
        writeFileAtomically(serverCertPath, serverPem);
    }

    const QSslCertificate qtCert(serverPem, QSsl::Pem);
    const QSslKey qtKey(serverKeyPem, QSsl::Ec, QSsl::Pem);
    if (qtCert.isNull() || qtKey.isNull())
        throw std::runtime_error("TLS set-up: the TLS backend cannot load the server certificate or key");
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(qtCert);
    configuration.setPrivateKey(qtKey);
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // The CA certificate goes back without its key, for clients to trust; the configuration holds
    // just the server certificate, so they cannot learn the CA from the handshake.
    return TlsSetup{configuration, caPem};
}

} // namespace vesk::devserver
