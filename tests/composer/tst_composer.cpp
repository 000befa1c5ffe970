// The composer against stand-ins of the store, the upload host, the pipeline, the open-file dialog
// and the clipboard: its key rule, the attach limits, pasted images, the panels, quoting, the emoji
// panel's recent list and skin tones, and the sticker panel's sends.
#include "composer_fixtures.h"
#include "conversation/composer/composer.h"
#include "conversation/composer/emoji_panel.h"
#include "conversation/composer/sticker_panel.h"
#include "core/failure.h"
#include "emoji_panel/emoji_data_service.h"
#include "window_clipboard_image/clipboard_image_service.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

using namespace vesk;
using namespace vesk::test;

// Runs a real Composer on a ChatScreenState fed by the fakes, and judges it by what they recorded:
// messages sent, uploads, dialog requests, errors raised and files left in the temporary folder.
// init() makes a new world and pipeline for each test row, but tests call open() themselves, as
// some fill the store or swap a service first. Keys, clicks and calls on logic() then drive it,
// with await() or polling for what ends later. Services are registered once for the whole run, so
// a test that swaps one has to put it back.
Q_DECLARE_METATYPE(QEvent::Type)
Q_DECLARE_METATYPE(ComposerState::KeyAction)

class TestComposer : public QObject {
    Q_OBJECT

    std::unique_ptr<ComposerWorld> world;
    std::unique_ptr<ComposerPipeline> pipeline;
    // Holds a bare pointer to the pipeline and functions that point into the world, so it is
    // declared after both and destroyed before them.
    std::unique_ptr<ChatScreenState> state;
    std::unique_ptr<QWidget> window;
    // Owned by the window; it dangles once the window is reset, which is why cleanup() clears it.
    Composer* composer = nullptr;
    FakeFileDialog dialog;
    FakeClipboardImage clipboard;
    QStringList errors;
    std::unique_ptr<EmojiData> emojiData;

    void open(bool markdown = false) {
        ChatScreenParams p;
        p.token = QStringLiteral("tok");
        p.chat = composerChat();
        p.pipeline = pipeline.get();
        p.markdownEnabled = markdown;
        state = std::make_unique<ChatScreenState>(p, world->services());
        // Fixes the language, as the tests compare English messages and menu texts.
        state->isChinese = false;
        // Collects the errors in the order they are raised. The connection ends with the state, so
        // each open() starts with a single one.
        connect(state.get(), &ChatScreenState::errorRaised, this,
                [this](const QString& text, bool) { errors.append(text); });
        await(state->loadChatScreen());
        window = std::make_unique<QWidget>();
        composer = new Composer(state.get(), window.get());
        composer->logic()->dialogParent = nullptr;
        // Kept inside the world's own folder, so leftovers can be counted and vanish with it.
        composer->logic()->temporaryDir = world->dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(composer->logic()->temporaryDir);
        window->resize(600, 600);
        composer->resize(600, 600);
        window->show();
        window->activateWindow();
        // Key and focus checks need an active window; without one, QApplication::focusWidget()
        // would not name the composer's widgets.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    ComposerState& logic() { return *composer->logic(); }
    // A reference to the live list inside the state, not a copy; it must not be used after the
    // state is reset.
    QList<std::shared_ptr<PendingMessage>>& pending() { return state->sender().pendingMessages; }
    QStringList temporaryFiles() { return QDir(logic().temporaryDir).entryList(QDir::Files); }
    // Gives something that must not happen the time to happen, such as a second send. For things
    // expected to happen the tests poll instead.
    static void settle() { QTest::qWait(30); }

    // Builds the event by hand because the key helpers of QTest cannot mark a press as an
    // auto-repeat. It is delivered at once, without a release, so the composer has reacted when
    // this returns.
    void sendKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, bool repeat = false) {
        QKeyEvent event(type, key, modifiers, key == Qt::Key_Return ? QStringLiteral("\r") : QString(),
                        repeat);
        QCoreApplication::sendEvent(composer->field(), &event);
    }

private slots:
    void initTestCase() {
        // Points the standard folders at test locations, so the user's own settings are neither
        // read nor changed.
        QStandardPaths::setTestModeEnabled(true);
        toolkit::registerService(FileDialogService, &dialog, nullptr);
        toolkit::registerService(ClipboardImageService, &clipboard, nullptr);
        emojiData.reset(emoji::createEmojiData());
        toolkit::registerService(EmojiDataService, emojiData.get(), nullptr);
    }
    void cleanupTestCase() {
        // The registered objects are members of this class; taking them out here leaves the
        // registry without pointers to them when the class is destroyed.
        toolkit::registerService(EmojiDataService, nullptr, nullptr);
        toolkit::registerService(FileDialogService, nullptr, nullptr);
        toolkit::registerService(ClipboardImageService, nullptr, nullptr);
    }
    void init() {
        world = std::make_unique<ComposerWorld>();
        pipeline = std::make_unique<ComposerPipeline>();
        // The two fakes live through the whole run, unlike the world, so their answers and records
        // are emptied by hand.
        dialog.answer.clear();
        dialog.kinds.clear();
        dialog.multiple.clear();
        clipboard.bytes.clear();
        errors.clear();
    }
    void cleanup() {
        // The order matters: the window owns the composer, which works on the state, so it goes
        // first. The wait at the end lets coroutines that are still suspended finish while the
        // world and the pipeline they touch exist.
        window.reset();
        composer = nullptr;
        state.reset();
        settle();
    }

    void keyRule_data() {
        QTest::addColumn<QEvent::Type>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("composing");
        // True when the key is kept from the text field. Shift+Enter is false so that the field
        // breaks the line, and Ctrl+V is false so that the field can paste text itself.
        QTest::addColumn<bool>("handled");
        // What the composer does after the key, apart from handled: Ctrl+V is left to the field
        // and still schedules a look for an image.
        QTest::addColumn<ComposerState::KeyAction>("action");
        using A = ComposerState::KeyAction;
        const auto press = QEvent::KeyPress;
        const auto release = QEvent::KeyRelease;
        QTest::newRow("Enter") << press << int(Qt::Key_Return) << 0 << false << false << true << A::Send;
        QTest::newRow("keypad Enter")
            << press << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << false << true << A::Send;
        QTest::newRow("Ctrl+Enter") << press << int(Qt::Key_Return) << int(Qt::ControlModifier) << false
                                    << false << true << A::Send;
        QTest::newRow("Shift+Enter") << press << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false
                                     << false << false << A::None;
        QTest::newRow("Enter repeat")
            << press << int(Qt::Key_Return) << 0 << true << false << false << A::None;
        QTest::newRow("Enter release")
            << release << int(Qt::Key_Return) << 0 << false << false << false << A::None;
        // Kept from the field, yet nothing is sent: the press belongs to the input method.
        QTest::newRow("Enter composing")
            << press << int(Qt::Key_Return) << 0 << false << true << true << A::None;
        QTest::newRow("Ctrl+V composing")
            << press << int(Qt::Key_V) << int(Qt::ControlModifier) << false << true << false << A::None;
        QTest::newRow("Ctrl+V") << press << int(Qt::Key_V) << int(Qt::ControlModifier) << false << false
                                << false << A::Paste;
        QTest::newRow("Meta+V") << press << int(Qt::Key_V) << int(Qt::MetaModifier) << false << false << false
                                << A::Paste;
        // Holding the keys down must not send the same image again with every repeat.
        QTest::newRow("Ctrl+V repeat")
            << press << int(Qt::Key_V) << int(Qt::ControlModifier) << true << false << false << A::None;
        QTest::newRow("V") << press << int(Qt::Key_V) << 0 << false << false << false << A::None;
    }
    void keyRule() {
        QFETCH(QEvent::Type, type);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, repeat);
        QFETCH(bool, composing);
        QFETCH(bool, handled);
        QFETCH(ComposerState::KeyAction, action);
        // The rule is a static function of its arguments, so no composer is opened for these rows.
        const ComposerState::KeyOutcome outcome =
            ComposerState::composerKey(type, key, Qt::KeyboardModifiers(modifiers), repeat, composing);
        QCOMPARE(outcome.handled, handled);
        QCOMPARE(outcome.scheduled, action);
    }

    void enterSendsShiftEnterAndRepeatsBreakTheLine() {
        open();
        // The spaces at both ends show where trimming happens: the composer's text keeps them, the
        // sent text does not.
        QTest::keyClicks(composer->field(), QStringLiteral("  one"));
        sendKey(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(composer->field(), QStringLiteral("two  "));
        settle();
        QVERIFY(pipeline->sent.isEmpty());
        QCOMPARE(state->composerText, QStringLiteral("  one\ntwo  "));
        // Held down: the first press sends, the repeats reach the field.
        sendKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Not handled, so the field gets it as an ordinary line break and no second message goes
        // out.
        sendKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, true);
        QTRY_COMPARE(pipeline->sent.size(), 1);
        QCOMPARE(pipeline->sent.first().text, QStringLiteral("one\ntwo"));
        QCOMPARE(pipeline->sent.first().kind, QStringLiteral("text"));
        // Leaves time for a wrong second send to arrive before the count is checked again.
        settle();
        QCOMPARE(pipeline->sent.size(), 1);

        // While an input method composes, Enter commits its text and sends nothing.
        composer->field()->clear();
        // Uncommitted text puts the field into the composing state that the next Enter is judged
        // by.
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QCoreApplication::sendEvent(composer->field(), &preedit);
        sendKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // The commit replaces the uncommitted "ni", so the field ends up with the one character
        // and no line break from the Enter.
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("你"));
        QCoreApplication::sendEvent(composer->field(), &commit);
        settle();
        QCOMPARE(pipeline->sent.size(), 1);
        QCOMPARE(composer->field()->toPlainText(), QString::fromUtf8("你"));
    }

    void fieldGrowsFromTwoToFiveLines() {
        open();
        // The empty field already has the height of two lines.
        const int two = composer->field()->height();
        composer->field()->setPlainText(QStringLiteral("a\nb\nc\nd"));
        const int four = composer->field()->height();
        composer->field()->setPlainText(QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh"));
        const int eight = composer->field()->height();
        composer->field()->setPlainText(QStringLiteral("a"));
        // The field shrinks back when the text does, and one line still takes the height of two.
        QCOMPARE(composer->field()->height(), two);
        QVERIFY(four > two);
        // Going from two lines to four adds two line heights, so the three up to the limit of five
        // are 3/2 of that. With heights of 50 and 90, eight lines give 50 + 40 * 3 / 2 = 110.
        QCOMPARE(eight, two + (four - two) * 3 / 2);
    }

    void attachLimits_data() {
        QTest::addColumn<ComposerState::AttachItem>("item");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<FileKind>("filter");
        using I = ComposerState::AttachItem;
        // The sizes follow the composer's constants, but the refusals below spell out 10M and 99M,
        // so changing a limit means changing those rows too.
        const qint64 image = ComposerState::MaxImageBytes;
        const qint64 big = ComposerState::MaxVideoBytes;
        QTest::newRow("image at the limit") << I::Image << image << QString() << FileKind::Image;
        QTest::newRow("image one over") << I::Image << image + 1 << "The image > 10M." << FileKind::Image;
        QTest::newRow("video at the limit") << I::Video << big << QString() << FileKind::Video;
        QTest::newRow("video one over") << I::Video << big + 1 << "The video > 99M." << FileKind::Video;
        QTest::newRow("file at the limit") << I::File << big << QString() << FileKind::Any;
        QTest::newRow("file one over") << I::File << big + 1 << "The file > 99M." << FileKind::Any;
        QTest::newRow("empty file") << I::File << qint64(0) << QString() << FileKind::Any;
        // An empty file may be sent, but an empty image cannot be read as a picture, so it gets
        // another message than one that is too large.
        QTest::newRow("empty image") << I::Image << qint64(0) << "The input is not supported."
                                     << FileKind::Image;
    }
    void attachLimits() {
        QFETCH(ComposerState::AttachItem, item);
        QFETCH(qint64, length);
        QFETCH(QString, refusal);
        QFETCH(FileKind, filter);
        open();
        const QString name = item == ComposerState::AttachItem::Image   ? QStringLiteral("pic.png")
                             : item == ComposerState::AttachItem::Video ? QStringLiteral("clip.mp4")
                                                                        : QStringLiteral("notes.bin");
        const QString path = world->dir.filePath(name);
        // Only an image has to be readable, so it is a real PNG padded to length. For the others
        // the size is enough, and a sparse file avoids writing 99M. The empty image also goes that
        // way, because pngOf() with length 0 would return a whole picture.
        if (item == ComposerState::AttachItem::Image && length > 0)
            QVERIFY(!writeFile(path, pngOf(4, 3, length)).isEmpty());
        else
            QVERIFY(!sparseFile(path, length).isEmpty());
        dialog.answer = {path};
        // Text being written has to survive an attachment, sent or refused.
        state->composerText = QStringLiteral("kept");
        await(logic().pickAndSend(item));
        QCOMPARE(dialog.kinds, QList<FileKind>{filter});
        QCOMPARE(dialog.multiple, QList<bool>{false});
        dialog.multiple.clear();
        QCOMPARE(errors, refusal.isEmpty() ? QStringList() : QStringList{refusal});
        if (refusal.isEmpty()) {
            QCOMPARE(pipeline->sent.size(), 1);
            QCOMPARE(pipeline->sent.first().size, length);
            QCOMPARE(pipeline->sent.first().fileName, name);
        } else {
            QVERIFY(pipeline->sent.isEmpty());
            // A refusal comes before the upload starts, not after it.
            QVERIFY(world->uploads.isEmpty());
        }
        QCOMPARE(state->composerText, QStringLiteral("kept"));
    }

    void attachRefusalsWithoutAndWithAWord() {
        open();
        // Cancelled, and while the node socket is down: nothing, not even the dialog.
        await(logic().pickAndSendFile());
        state->updating = true;
        dialog.answer = {sparseFile(world->dir.filePath(QStringLiteral("a.txt")), 3)};
        await(logic().pickAndSendFile());
        // One request from two tries: the cancelled pick. The try made while updating was set
        // never reached the dialog.
        QCOMPARE(dialog.kinds.size(), 1);
        state->updating = false;
        QVERIFY(errors.isEmpty());
        // Gone, or not a file, between the pick and the send.
        dialog.answer = {world->dir.filePath(QStringLiteral("gone.txt"))};
        await(logic().pickAndSendFile());
        // A folder exists but cannot be sent, so it is refused like the missing file.
        dialog.answer = {world->dir.path()};
        await(logic().pickAndSendFile());
        QCOMPARE(errors.size(), 2);
        // Only the beginning is compared, as the rest of the message gives the reason.
        QVERIFY2(errors.first().startsWith(QStringLiteral("gone.txt: ")), qPrintable(errors.first()));
        QVERIFY(pipeline->sent.isEmpty() && pending().isEmpty());
        // No dialog on this system.
        toolkit::registerService(FileDialogService, nullptr, nullptr);
        await(logic().pickAndSendImage());
        // Put back before the comparison, which would leave the function on a failure and the
        // later tests without a dialog.
        toolkit::registerService(FileDialogService, &dialog, nullptr);
        QCOMPARE(errors.last(), QStringLiteral("No file dialog is available on this system."));
    }

    void attachMenuOffersTheDesktopItems() {
        using I = ComposerState::AttachItem;
        QCOMPARE(ComposerState::attachItems(false, false), (QList<I>{I::Image, I::Video, I::File}));
        QCOMPARE(ComposerState::attachItems(true, true), (QList<I>{I::Image, I::Video, I::File}));
        // Of the three pairs tried, only this one adds Camera and Record, and it puts them ahead
        // of the usual items.
        QCOMPARE(ComposerState::attachItems(true, false),
                 (QList<I>{I::Camera, I::Record, I::Image, I::Video, I::File}));
        open();
        QStringList texts;
        for (QAction* action : composer->attachMenu()->actions())
            texts << action->text();
        // The menu of the real widget, in the English set by open().
        QCOMPARE(texts, (QStringList{"Image", "Video", "File"}));
    }

    void pastedImage_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("at the limit") << ComposerState::MaxImageBytes << QString();
        QTest::newRow("one over") << ComposerState::MaxImageBytes + 1 << "The image > 10M.";
        QTest::newRow("no image") << qint64(0) << QString();
    }
    void pastedImage() {
        QFETCH(qint64, length);
        QFETCH(QString, refusal);
        open();
        // The row with length 0 needs no bytes at all; pngOf() would turn 0 into a complete small
        // picture.
        clipboard.bytes = length ? pngOf(7, 5, length) : QByteArray();
        // The paste goes out also while the node socket is down.
        state->updating = true;
        await(logic().pasteImage());
        QCOMPARE(errors, refusal.isEmpty() ? QStringList() : QStringList{refusal});
        // A refused paste and one without an image end alike, with no message and no file. They
        // differ only in the error, compared above.
        if (!refusal.isEmpty() || !length) {
            QVERIFY(pending().isEmpty());
            QVERIFY(temporaryFiles().isEmpty());
            return;
        }
        QCOMPARE(pipeline->sent.size(), 1);
        const MessageRecord sent = pipeline->sent.first();
        // The pasted bytes have no name of their own, so the message carries the name of the
        // temporary file.
        QCOMPARE(temporaryFiles(), QStringList{*sent.fileName});
        QVERIFY(sent.fileName->endsWith(QStringLiteral(".vesk")));
        // A UUID of 36 characters and the five of ".vesk" make 41.
        QCOMPARE(sent.fileName->size(), 36 + 5);
        QCOMPARE(sent.width, 7);
        const QString path = QDir(logic().temporaryDir).filePath(*sent.fileName);
        // Qt reports the current user's rights as well as the owner's, so the user bits are masked
        // out. What is left must be the owner alone: a group or other bit would make the
        // comparison fail.
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // Confirmed by its echo: the plain copy in the temporary folder goes.
        pipeline->echo(pending().first()->record);
        // No waiting here, as the echo is delivered directly and the message has gone by the time
        // it returns.
        QVERIFY(pending().isEmpty());
        QVERIFY(temporaryFiles().isEmpty());
    }

    void pastedImageGoesWhenItsSendIsGivenUp() {
        open();
        // Not an image: refused before anything is shown.
        clipboard.bytes = QByteArray("plain bytes");
        await(logic().pasteImage());
        QCOMPARE(errors, QStringList{QStringLiteral("The input is not supported.")});
        QVERIFY(temporaryFiles().isEmpty());
        // A failed upload keeps the file for a resend until the conversation closes.
        clipboard.bytes = pngOf(3, 3);
        pipeline.reset();
        // Whether the paste throws does not matter here; the test is about what it leaves behind.
        try {
            await(logic().pasteImage());
        } catch (...) {
        }
        QTRY_COMPARE(pending().size(), 1);
        QCOMPARE(temporaryFiles().size(), 1);
        // Closes the conversation in the order cleanup() uses; cleanup() then finds both pointers
        // empty, which is harmless.
        window.reset();
        state.reset();
        // The path is written out because temporaryFiles() asks the composer, which went with the
        // window.
        QVERIFY(QDir(world->dir.filePath(QStringLiteral("tmp"))).entryList(QDir::Files).isEmpty());
    }

    void ctrlVPastesTextOrImage() {
        // The plugin's reader on the application's clipboard.
        std::unique_ptr<ClipboardImage> reader(clipboard::createClipboardImage());
        // The fake does not look at the application's clipboard, so the real reader takes its
        // place for this test.
        toolkit::registerService(ClipboardImageService, reader.get(), nullptr);
        open();
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted words"));
        QTest::keyClick(composer->field(), Qt::Key_V, Qt::ControlModifier);
        settle();
        QCOMPARE(composer->field()->toPlainText(), QStringLiteral("pasted words"));
        // With text on the clipboard the scheduled image paste finds nothing, so the words land in
        // the field and no message appears.
        QVERIFY(pending().isEmpty());
        QImage image(9, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QGuiApplication::clipboard()->setImage(image);
        QTest::keyClick(composer->field(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(pipeline->sent.size(), 1);
        QCOMPARE(pipeline->sent.first().kind, QStringLiteral("image"));
        QCOMPARE(pipeline->sent.first().width, 9);
        // The image goes out as a message of its own and leaves the words in the field alone.
        QCOMPARE(composer->field()->toPlainText(), QStringLiteral("pasted words"));
        // The reader is destroyed when this function ends, so the fake has to be registered again
        // first.
        toolkit::registerService(ClipboardImageService, &clipboard, nullptr);
    }

    void panelsToggleAndHide() {
        open();
        // The pair is emoji first, sticker second. The tests never expect both to be true, since
        // opening one panel closes the other.
        auto shown = [this] { return std::pair{state->emojiPanelShown, state->stickerPanelShown}; };
        auto* emojiButton = composer->findChild<QToolButton*>(QStringLiteral("emojiButton"));
        auto* stickerButton = composer->findChild<QToolButton*>(QStringLiteral("stickerButton"));
        QTest::mouseClick(emojiButton, Qt::LeftButton);
        QCOMPARE(shown(), std::pair(true, false));
        QVERIFY(composer->emojiPanel()->isVisible());
        QTest::mouseClick(stickerButton, Qt::LeftButton);
        QCOMPARE(shown(), std::pair(false, true));
        QVERIFY(!composer->emojiPanel()->isVisible() && composer->stickerPanel()->isVisible());
        // A second press on the same button closes its panel again.
        QTest::mouseClick(stickerButton, Qt::LeftButton);
        QCOMPARE(shown(), std::pair(false, false));
        // The field taking the focus hides whichever is shown.
        logic().toggleEmojiPanel();
        composer->field()->setFocus(Qt::MouseFocusReason);
        QCOMPARE(shown(), std::pair(false, false));
        // A press on the message list, and opening the attach menu, too.
        QWidget list(window.get());
        composer->hidePanelsOnPressIn(&list);
        logic().toggleStickerPanel();
        QTest::mousePress(&list, Qt::LeftButton);
        QCOMPARE(shown(), std::pair(false, false));
        logic().toggleEmojiPanel();
        // Raises the signal without opening the menu, which would take the mouse and keyboard from
        // the rest of the test.
        QMetaObject::invokeMethod(composer->attachMenu(), "aboutToShow");
        QCOMPARE(shown(), std::pair(false, false));
        // Escape in a panel gives the keyboard back to the field.
        QTest::mouseClick(emojiButton, Qt::LeftButton);
        // Sent to whichever widget has the focus, so it also shows that opening the panel moved
        // the focus to where Escape is understood.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(shown(), std::pair(false, false));
        QCOMPARE(QApplication::focusWidget(), composer->field());
    }

    void quoteReplyReplacesTheText_data() {
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<QString>("composer");
        QTest::addColumn<QStringList>("errors");
        // The message is trimmed to "a", an empty line and "b"; each line gets "> " in front, the
        // empty one too, and a blank line follows for the reply. The typed word is gone.
        QTest::newRow("markdown on") << true << "> a\n> \n> b\n\n" << QStringList();
        // Without Markdown the quote is refused and the typed text stays.
        QTest::newRow("markdown off")
            << false << "typed" << QStringList{"This feature requires Markdown enabled"};
    }
    void quoteReplyReplacesTheText() {
        QFETCH(bool, markdown);
        // From here the fetched values hide the members of the same names, so the members are
        // reached through this.
        QFETCH(QString, composer);
        QFETCH(QStringList, errors);
        open(markdown);
        QTest::keyClicks(this->composer->field(), QStringLiteral("typed"));
        MessageRecord message;
        message.kind = QStringLiteral("text");
        message.text = QStringLiteral("  a\n\nb \n");
        this->composer->quoteReply(message);
        QCOMPARE(this->composer->field()->toPlainText(), composer);
        QCOMPARE(state->composerText, composer);
        QCOMPARE(this->errors, errors);
        if (markdown)
            QCOMPARE(QApplication::focusWidget(), this->composer->field());
    }

    void recentEmojiAndSkinTones() {
        std::unique_ptr<EmojiData> data(emoji::createEmojiData());
        const QString path = world->dir.filePath(QStringLiteral("prefs.ini"));
        EmojiPanel panel(data.get(), path);
        QSignalSpy chosen(&panel, &EmojiPanel::emojiChosen);
        // The recent tab comes first and is shown first, empty at first.
        QCOMPARE(panel.currentTab(), 0);
        QVERIFY(panel.shownGlyphs().isEmpty());
        QCOMPARE(panel.findChild<QLabel*>(QStringLiteral("emojiEmpty"))->text(),
                 QStringLiteral("No Recents"));
        panel.setSearch(QStringLiteral("waving hand"));
        QCOMPARE(panel.shownGlyphs().value(0), QString::fromUtf8("👋"));
        // Tones are counted from 1, and 3 gives the middle one of five. Without a second argument
        // the plain emoji is chosen.
        panel.choose(0, 3);
        QCOMPARE(chosen.takeFirst().first().toString(), QString::fromUtf8("👋🏽"));
        // The Chinese name finds the same emoji as the English one.
        panel.setSearch(QString::fromUtf8("挥手"));
        QCOMPARE(panel.shownGlyphs().value(0), QString::fromUtf8("👋"));
        panel.choose(0);
        panel.setSearch(QStringLiteral("grinning face"));
        panel.choose(0);
        panel.setSearch(QString());
        // Newest first. The plain hand and the toned one are separate entries.
        QCOMPARE(panel.shownGlyphs(), (QStringList{"😀", "👋", "👋🏽"}));
        // A second use moves it to the front; the oldest falls off after 28.
        panel.choose(2);
        QCOMPARE(panel.shownGlyphs(), (QStringList{"👋🏽", "😀", "👋"}));
        const QList<EmojiEntry> smileys = data->groups().first().emojis;
        // Starts at 10 to stay clear of the grinning face already used. With a limit of 28 this
        // adds 27 emoji, 10 to 36, to the three in the list. Of those 30 the two oldest drop out,
        // the plain hand and the grinning face, and the toned hand becomes the last.
        for (int i = 10; i < 10 + EmojiRecents::Limit - 1; ++i)
            EmojiRecents(path).use(smileys.at(i).glyph);
        // A second panel on the same file has to find the list the first one and the loop left
        // there.
        EmojiPanel reopened(data.get(), path);
        QCOMPARE(reopened.currentTab(), 0);
        QCOMPARE(reopened.recents().list().size(), EmojiRecents::Limit);
        QCOMPARE(reopened.recents().list().first(), smileys.at(10 + EmojiRecents::Limit - 2).glyph);
        QCOMPARE(reopened.recents().list().last(), QString::fromUtf8("👋🏽"));
    }

    void emojiTableFromTheUnicodeData() {
        std::unique_ptr<EmojiData> data(emoji::createEmojiData());
        QStringList groups;
        for (const EmojiGroup& group : data->groups())
            groups << group.name;
        QCOMPARE(groups.first(), QStringLiteral("Smileys & Emotion"));
        // That group holds parts such as the skin tones, which are not meant to be picked alone.
        QVERIFY(!groups.contains(QStringLiteral("Component")));
        QCOMPARE(groups.size(), 9);
        int withTones = 0;
        for (const EmojiGroup& group : data->groups())
            for (const EmojiEntry& entry : group.emojis) {
                // An emoji comes in all five skin tones or in none, so a tone number can be used
                // without checking for gaps.
                QVERIFY(entry.tones.isEmpty() || entry.tones.size() == 5);
                withTones += entry.tones.isEmpty() ? 0 : 1;
            }
        // A loose lower bound: it catches tones that were not read at all, and does not tie the
        // test to an exact table.
        QVERIFY(withTones > 100);
    }

    void emojiFromThePanelGoesIntoTheField() {
        open();
        QTest::keyClicks(composer->field(), QStringLiteral("ab"));
        // Puts the cursor between the letters, so the result shows that the emoji goes in at the
        // cursor and not at the end.
        composer->field()->moveCursor(QTextCursor::Left);
        QTest::mouseClick(composer->findChild<QToolButton*>(QStringLiteral("emojiButton")), Qt::LeftButton);
        composer->emojiPanel()->setSearch(QStringLiteral("grinning face"));
        // Keyboard only: Enter on the grid's current emoji.
        composer->emojiPanel()->focusFirst();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(composer->field()->toPlainText(), QString::fromUtf8("a😀b"));
        // The panel stays open for more emoji, whereas choosing a sticker closes its panel.
        QVERIFY(state->emojiPanelShown);
    }

    void stickerSendsOnceUploadedPerChat() {
        const QString local = QStringLiteral("0a5e2c3d-0000-4000-8000-000000000001.png");
        QVERIFY(!writeFile(world->dir.filePath(local), pngOf(6, 6)).isEmpty());
        // Filled before open(), which loads the chat and its stickers.
        world->stickers = {SqlRow{{"Size", 10},
                                  {"Width", 6},
                                  {"Height", 6},
                                  {"FileName", "<b>smile</b>.png"},
                                  {"LocalFile", local},
                                  {"last_used_at", 1}}};
        open();
        logic().toggleStickerPanel();
        QCOMPARE(composer->stickerPanel()->tiles().size(), 1);
        // A name from another member's message is never read as markup.
        QVERIFY(
            composer->stickerPanel()->tiles().first()->toolTip().contains(QStringLiteral("&lt;b&gt;smile")));
        QTest::mouseClick(composer->stickerPanel()->tiles().first(), Qt::LeftButton);
        // Hidden within the click itself, before the upload has finished.
        QVERIFY(!state->stickerPanelShown);
        QTRY_COMPARE(pipeline->sent.size(), 1);
        QCOMPARE(world->uploads.size(), 1);
        logic().toggleStickerPanel();
        QTest::keyClick(composer->stickerPanel()->tiles().first(), Qt::Key_Return);
        QTRY_COMPARE(pipeline->sent.size(), 2);
        // Still one: the first send recorded the upload for this file and chat, and the second one
        // finds it.
        QCOMPARE(world->uploads.size(), 1);
        QCOMPARE(pipeline->sent.at(1).fileUuid, pipeline->sent.at(0).fileUuid);
        // The message names its file after the uploaded id: "file-1" becomes "file-1.png", not the
        // sticker's own file name.
        QCOMPARE(pipeline->sent.at(1).localFile, *pipeline->sent.at(0).fileUuid + QStringLiteral(".png"));
        QVERIFY(errors.isEmpty());
    }

    void stickerRemovedAndAddedAgainUploadsAgain() {
        open();
        QStringList removed;
        // ComposerWorld does not provide the functions that change the sticker list, so the test
        // supplies them.
        logic().stickerStore.insertStickers = [](QList<StickerInput>) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
        };
        // Also forgets the uploads recorded for the sticker, whose keys begin with its local file,
        // so none of them can be found later under that name.
        logic().stickerStore.deleteSticker = [this, &removed](QString localFile) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
            removed << localFile;
            // keys() returns a list of its own, so removing entries inside the loop is allowed.
            for (const QString& key : world->stickerUploads.keys())
                if (key.startsWith(localFile))
                    world->stickerUploads.remove(key);
        };
        const QString picked = writeFile(world->dir.filePath(QStringLiteral("cat.png")), pngOf(5, 5));
        dialog.answer = {picked};
        QSignalSpy busy(state.get(), &ChatScreenState::changed);
        await(logic().addStickers());
        QCOMPARE(dialog.kinds, QList<FileKind>{FileKind::Sticker});
        // Stickers may be picked several at a time, unlike attachments.
        QCOMPARE(dialog.multiple, QList<bool>{true});
        QCOMPARE(state->stickers.size(), 1);
        QVERIFY(!state->stickerBusy);
        await(logic().sendSticker(state->stickers.first()));
        await(logic().sendSticker(state->stickers.first()));
        // Two sends, one upload: the second send takes the id recorded by the first.
        QCOMPARE(world->uploads.size(), 1);
        await(logic().removeSticker(state->stickers.first()));
        QVERIFY(state->stickers.isEmpty());
        QCOMPARE(removed.size(), 1);
        await(logic().addStickers());
        QCOMPARE(state->stickers.size(), 1);
        await(logic().sendSticker(state->stickers.first()));
        // Adding the same picture again does not bring the old upload back, so this send needs its
        // own.
        QCOMPARE(world->uploads.size(), 2);
        QVERIFY(errors.isEmpty());
    }

    void addToStickersFromAMessage() {
        open();
        logic().stickerStore.insertStickers = [](QList<StickerInput>) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
        };
        QSignalSpy snack(&logic(), &ComposerState::snackRaised);
        QVERIFY(!writeFile(world->dir.filePath(QStringLiteral("f1.jpg")), pngOf(12, 9)).isEmpty());
        MessageRecord message;
        message.kind = QStringLiteral("image");
        message.localFile = QStringLiteral("f1.jpg");
        message.fileName = QStringLiteral("holiday.jpg");
        // Not the real size of the file, and the message gives no width either.
        message.size = 1;
        composer->addToStickers(message);
        QTRY_COMPARE(state->stickers.size(), 1);
        QCOMPARE(snack.size(), 1);
        QCOMPARE(snack.first().first().toString(), QStringLiteral("Added"));
        // Read from the picture, which is 12 wide; the message itself could not have told.
        QCOMPARE(state->stickers.first().value(QStringLiteral("Width")).toInt(), 12);
        // Starts at 1 because one sticker is there already: with the limit of 100, 99 copies fill
        // the list exactly.
        for (int i = 1; i < MaxStickerCount; ++i)
            state->stickers.append(state->stickers.first());
        composer->addToStickers(message);
        // Polled, because addToStickers() returns before its work is done.
        QTRY_COMPARE(errors, QStringList{QStringLiteral("The total number of stickers cannot exceed 100.")});
        QCOMPARE(state->stickers.size(), MaxStickerCount);
    }
};

QTEST_MAIN(TestComposer)
#include "tst_composer.moc"
