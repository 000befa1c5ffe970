// The sealed box: everything that leaves a device inside a chat is sealed with the chat's Key.
//
// Layout: a 12-byte random nonce, the AES-256-GCM ciphertext (as long as the plaintext), the 16-byte
// tag. The cipher key is HKDF-SHA256 of the Key text's UTF-8 bytes, salted with the nonce, with the
// ChatUUID followed by the sealer's UserUUID as info, so every box has its own key and a box only
// opens for the chat and member it was sealed for.
//
// Safe to call from any thread; each thread keeps its own cipher and KDF contexts.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vesk {

inline constexpr qsizetype kNonceLength = 12;
inline constexpr qsizetype kTagLength = 16;
inline constexpr qsizetype kSealedBoxOverhead = kNonceLength + kTagLength;

QByteArray sealBox(const QString& key, const QString& chatUuid, const QString& userUuid,
                   const QByteArray& plain);

// Throws Failure (kind Decoding) for a box shorter than kSealedBoxOverhead, and Failure of kind
// Sealing when the tag does not authenticate (wrong Key, ChatUUID or UserUUID, or altered bytes).
QByteArray openBox(const QString& key, const QString& chatUuid, const QString& userUuid,
                   const QByteArray& box);

// The same into caller-provided buffers, for streams that seal block after block without
// allocating. out must hold plain.size() + kSealedBoxOverhead bytes and must not overlap plain.
void sealBoxInto(const QString& key, const QString& chatUuid, const QString& userUuid, QByteArrayView plain,
                 char* out);
// out must hold box.size() - kSealedBoxOverhead bytes and must not overlap box. Returns the
// plaintext length. On failure out holds zeros, never unauthenticated plaintext.
qsizetype openBoxInto(const QString& key, const QString& chatUuid, const QString& userUuid,
                      QByteArrayView box, char* out);

} // namespace vesk
