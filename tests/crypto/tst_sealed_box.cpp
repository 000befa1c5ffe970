// The sealed box against boxes made by an independent implementation of the same construction, its
// refusals, and the hexadecimal text form.
#include "core/failure.h"
#include "crypto/hex.h"
#include "crypto/sealed_box.h"

#include <QtConcurrent>
#include <QTest>

using namespace vesk;

namespace {

// The fixed boxes below were sealed under kChat and kUser, and the UUIDs are part of the key
// derivation, so changing either one makes every stored box fail to open.
const QString kChat = QStringLiteral("0190f3a2-7c1d-7e4b-9a55-3c2b1d0e9f81");
const QString kUser = QStringLiteral("5b6e2f10-93ad-4c7e-8b21-0f4d6a9c3e72");
const QString kOtherUser = QStringLiteral("6c7f3021-a4be-4d8f-9c32-1a5e7bad4f83");
const QString kKey = QStringLiteral("Wm9vZ2xlIGlzIG5vdCBhIGtleQ");

QByteArray bytesOfHex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// Drops the plaintext and returns only the kind of the Failure. A box that opens gives
// FailureKind::Other, so a box wrongly accepted fails a comparison with Sealing or Decoding. An
// exception of another type passes through to the caller.
FailureKind openFailureKind(const QString& key, const QString& chat, const QString& user,
                            const QByteArray& box) {
    try {
        openBox(key, chat, user, box);
    } catch (const Failure& failure) {
        return failure.kind();
    }
    return FailureKind::Other;
}

} // namespace

class TestSealedBox : public QObject {
    Q_OBJECT
private slots:
    // Boxes sealed with Python's cryptography package: HKDF-SHA256 (Key text as input keying
    // material, the nonce as salt, ChatUUID then UserUUID as info) and AES-256-GCM.
    void opensIndependentlySealedBoxes_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("box");
        // A box is nonce, ciphertext and tag in one run: 12 + 5 + 16 = 33 bytes here, written as
        // 66 digits.
        QTest::newRow("short text")
            << kKey << QByteArray("hello")
            << bytesOfHex("000102030405060708090a0b5507d1164674ab40a313b3d58be6b6436142cd0dd9");
        // With no plaintext, nonce and tag remain, 28 bytes in all. This is the shortest box that
        // can open.
        QTest::newRow("empty plaintext")
            << kKey << QByteArray() << bytesOfHex("ffeeddccbbaa99887766554447efa35a88488b9da4b65ce29df10837");
        // The bytes 0 to 99 fill six 16-byte cipher blocks and four bytes of a seventh, so both
        // whole blocks and a partial tail are decrypted.
        QByteArray hundred(100, Qt::Uninitialized);
        for (int i = 0; i < hundred.size(); ++i)
            hundred[i] = char(i);
        QTest::newRow("non-ASCII key, several blocks")
            << QStringLiteral(u"schl\u00fcssel \u5bc6\u94a5") << hundred
            << bytesOfHex(
                   "a1a2a3a4a5a6a7a8a9aaabac705bb610779f19338607a92682d547aa0e4349deccf123456861e1fcf823"
                   "2cc0ed136990215bf6c44e65229aa559737925cb5ba81bd31dc8337249b72aca8f9d42a5142b58573bc"
                   "30d277b66a096cf14ee3d28f3a5eab0d5cb445ab11a8d2dc950e8d673f1d153e5f28f9f9c57198ebcf0"
                   "e3c443");
        QTest::newRow("empty key") << QString() << QByteArray("empty key")
                                   << bytesOfHex(
                                          "00000000000000000000000104537c5bd611756f01a8c29f70e989c3771ec175"
                                          "1d9b46799d");
    }
    void opensIndependentlySealedBoxes() {
        QFETCH(QString, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, box);
        QCOMPARE(openBox(key, kChat, kUser, box), plain);
        // The info is ChatUUID then UserUUID; the reverse order is another key.
        QCOMPARE(openFailureKind(key, kUser, kChat, box), FailureKind::Sealing);
    }

    void sealingTwiceGivesDifferentBoxesThatBothOpen_data() {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("payload") << QByteArray(200, 'x');
        QTest::newRow("file block") << QByteArray(524288, '\x5a');
    }
    void sealingTwiceGivesDifferentBoxesThatBothOpen() {
        QFETCH(QByteArray, plain);
        // Both calls get identical input, so any difference between the boxes comes from the nonce
        // that sealBox picks for itself.
        const QByteArray first = sealBox(kKey, kChat, kUser, plain);
        const QByteArray second = sealBox(kKey, kChat, kUser, plain);
        QCOMPARE(first.size(), plain.size() + kSealedBoxOverhead);
        // The 28 is written out rather than taken from kSealedBoxOverhead, so a changed constant
        // is noticed. The 200-byte payload must give 2 * 228 = 456 digits.
        QCOMPARE(toHex(first).size(), 2 * (plain.size() + 28));
        // The nonce must be new for each box: GCM loses its protection when a nonce repeats under
        // one key. It leads the box, which is why left() finds it.
        QVERIFY(first.left(kNonceLength) != second.left(kNonceLength));
        QVERIFY(first != second);
        QCOMPARE(openBox(kKey, kChat, kUser, first), plain);
        QCOMPARE(openBox(kKey, kChat, kUser, second), plain);
    }

    // The key, chat and user columns are what the box is opened with. Sealing uses the constants
    // in every row, so the first three rows change one input each and leave the box whole.
    void refusesBoxesThatDoNotFit_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("flipByte"); // -1: none
        QTest::addColumn<int>("keepBytes");
        QTest::addColumn<FailureKind>("kind");
        // The 33 bytes are the nonce at 0 to 11, the ciphertext at 12 to 16 and the tag at 17 to
        // 32. The flipByte values 3, 14 and 32 hit one part each.
        const int sealedLength = 5 + 28;
        QTest::newRow("another member")
            << kKey << kChat << kOtherUser << -1 << sealedLength << FailureKind::Sealing;
        QTest::newRow("another chat")
            << kKey << kOtherUser << kUser << -1 << sealedLength << FailureKind::Sealing;
        QTest::newRow("another key") << kKey + u'!' << kChat << kUser << -1 << sealedLength
                                     << FailureKind::Sealing;
        QTest::newRow("altered nonce") << kKey << kChat << kUser << 3 << sealedLength << FailureKind::Sealing;
        QTest::newRow("altered ciphertext")
            << kKey << kChat << kUser << 14 << sealedLength << FailureKind::Sealing;
        QTest::newRow("altered tag") << kKey << kChat << kUser << sealedLength - 1 << sealedLength
                                     << FailureKind::Sealing;
        // At 32 bytes the box is still longer than the 28-byte minimum, so it is refused by
        // authentication and not for its length. The next row, one byte under the minimum, gives
        // Decoding instead.
        QTest::newRow("tag cut off") << kKey << kChat << kUser << -1 << sealedLength - 1
                                     << FailureKind::Sealing;
        QTest::newRow("27 bytes") << kKey << kChat << kUser << -1 << 27 << FailureKind::Decoding;
        QTest::newRow("nothing") << kKey << kChat << kUser << -1 << 0 << FailureKind::Decoding;
    }
    void refusesBoxesThatDoNotFit() {
        QFETCH(QString, key);
        QFETCH(QString, chat);
        QFETCH(QString, user);
        QFETCH(int, flipByte);
        QFETCH(int, keepBytes);
        QFETCH(FailureKind, kind);
        // The byte is flipped before the cut, while the box still has its full length and each
        // flipByte index is valid. XOR with 1 changes the byte whatever its value, which matters
        // because the box differs on each run.
        QByteArray box = sealBox(kKey, kChat, kUser, "hello");
        if (flipByte >= 0)
            box[flipByte] = char(box[flipByte] ^ 0x01);
        box.truncate(keepBytes);
        QCOMPARE(openFailureKind(key, chat, user, box), kind);
    }

    // Only the tag is altered, so the ciphertext would still decrypt to the real text. The buffer
    // starts as question marks and must end as zeros: neither left untouched nor holding text that
    // failed authentication.
    void failedOpenLeavesNoPlaintext() {
        const QByteArray plain(4096, 'p');
        QByteArray box = sealBox(kKey, kChat, kUser, plain);
        box[box.size() - 1] = char(box[box.size() - 1] ^ 0x80);
        QByteArray out(plain.size(), '?');
        QVERIFY_THROWS_EXCEPTION(Failure, openBoxInto(kKey, kChat, kUser, box, out.data()));
        QCOMPARE(out, QByteArray(plain.size(), '\0'));
    }

    // Each thread keeps its own contexts; sharing one would garble concurrent boxes.
    void sealsOnSeveralThreadsAtOnce() {
        const QList<int> seeds = {1, 2, 3, 4, 5, 6, 7, 8};
        const QList<bool> results = QtConcurrent::blockingMapped(seeds, [](int seed) {
            const QByteArray plain(65536 + seed, char(seed));
            // Replaces the last of the UUID's 36 characters with the seed, so each thread derives
            // keys of its own. This works for one-digit seeds; 10 would make 37 characters.
            const QString user = kUser.left(35) + QString::number(seed);
            for (int round = 0; round < 50; ++round) {
                // A mismatch is returned as false and compared later on the test's thread, since
                // QCOMPARE leaves its function with a plain return and does not fit in a lambda
                // that returns bool.
                if (openBox(kKey, kChat, user, sealBox(kKey, kChat, user, plain)) != plain)
                    return false;
            }
            return true;
        });
        QCOMPARE(results, QList<bool>(seeds.size(), true));
    }

    void hexIsLowercaseHighHalfFirst() {
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        const QString text = toHex(all);
        QCOMPARE(text, QString::fromLatin1(all.toHex()));
        // The length is given explicitly because these are raw bytes, not text. 0x0f must become
        // "0f", which shows both the kept leading zero and the order of the halves.
        QCOMPARE(toHex(QByteArray("\x0f\xa0", 2)), QStringLiteral("0fa0"));
        QCOMPARE(fromHex(text), all);
        // Writing gives lower case only, but reading takes both cases.
        QCOMPARE(fromHex(text.toUpper()), all);
        QCOMPARE(fromHex(u""), QByteArray());
    }

    void hexReaderRefusesMalformedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure");
        const QString odd = QStringLiteral("Invalid input length, must be even.");
        QTest::newRow("odd length") << QStringLiteral("abc") << odd;
        QTest::newRow("odd length beats a bad digit") << QStringLiteral("zz0") << odd;
        QTest::newRow("letter past f")
            << QStringLiteral("0g") << QStringLiteral("Invalid hexadecimal code unit U+0067.");
        // The length is even and the first pair is good, so the space at index 2 is reported and
        // the x after it is not reached.
        QTest::newRow("first bad unit wins")
            << QStringLiteral("00 x") << QStringLiteral("Invalid hexadecimal code unit U+0020.");
        // Length is counted in UTF-16 units: this text has two and passes the length check, though
        // in UTF-8 it would have three bytes.
        QTest::newRow("accented letter")
            << QStringLiteral(u"\u00e90") << QStringLiteral("Invalid hexadecimal code unit U+00E9.");
        QTest::newRow("full-width digit")
            << QStringLiteral(u"\uff10\uff10") << QStringLiteral("Invalid hexadecimal code unit U+FF10.");
        // One character outside the basic plane is two units, so the length is even. The failure
        // names the first surrogate, not the whole code point.
        QTest::newRow("surrogate pair")
            << QStringLiteral(u"\U0001F600") << QStringLiteral("Invalid hexadecimal code unit U+D83D.");
        QTest::newRow("control character")
            << QStringLiteral(u"0\u0001") << QStringLiteral("Invalid hexadecimal code unit U+0001.");
    }
    void hexReaderRefusesMalformedText() {
        QFETCH(QString, text);
        QFETCH(QString, failure);
        try {
            fromHex(text);
            // Reached only when fromHex accepts the text; without it such a row would pass
            // unnoticed.
            QFAIL("no failure");
        } catch (const Failure& caught) {
            QCOMPARE(caught.text(), failure);
            QCOMPARE(caught.kind(), FailureKind::Decoding);
        }
    }
};

// Nothing here needs a window, so a QCoreApplication is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(TestSealedBox)
#include "tst_sealed_box.moc"
