// The open-file dialog service: the filter of each kind, and that a pick completes on accept, on
// cancel and when the window under the dialog goes away while it is open.
#include "engine/test_support.h"
#include "plugins/open_file_dialog/open_file_dialog.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk;

// Drives the service through real QFileDialog widgets and the event loop. start() launches a
// detached coroutine that awaits one pick and writes the outcome into a shared Pick. The test then
// finds the dialog among the window's children, accepts, rejects or destroys it, and polls done
// until the coroutine has resumed. The picks run one after another on the same window, and the
// second relies on the folder the first one left behind.
class TestFileDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<FileDialog> service_{filedialog::createFileDialog()};

    struct Pick {
        bool done = false;
        QStringList files;
    };
    std::shared_ptr<Pick> start(QWidget* parent, FileKind kind) {
        auto pick = std::make_shared<Pick>();
        // Takes everything as parameters and captures nothing: parameters are copied into the
        // coroutine frame, while captures would die with this lambda when start() returns, before
        // the pick is over.
        auto run = [](FileDialog* service, QWidget* on, FileKind k,
                      std::shared_ptr<Pick> into) -> QCoro::Task<void> {
            into->files = co_await service->pickFiles(on, QStringLiteral("Pick"), k, false);
            // Set last, so a test that sees done can read files at once.
            into->done = true;
        };
        run(service_.get(), parent, kind, pick);
        return pick;
    }

private slots:
    void filtersPerKind() {
        QCOMPARE(filedialog::nameFilters(FileKind::Image),
                 QStringList{QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp *.bmp)")});
        QVERIFY(!filedialog::nameFilters(FileKind::Sticker).first().contains(QStringLiteral("bmp")));
        QVERIFY(filedialog::nameFilters(FileKind::Video).first().contains(QStringLiteral("*.mp4")));
        QCOMPARE(filedialog::nameFilters(FileKind::Any), QStringList());
    }

    void pickCompletesOnAcceptCancelAndWhenItsWindowGoes() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("face.png"));
        QImage(4, 4, QImage::Format_RGB32).save(file);
        auto window = std::make_unique<QWidget>();
        window->show();

        auto accepted = start(window.get(), FileKind::Image);
        QFileDialog* dialog = nullptr;
        // The lookup sits inside the polled condition, so it is repeated until the dialog exists
        // and is visible.
        QTRY_VERIFY((dialog = window->findChild<QFileDialog*>()) && dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        dialog->selectFile(file);
        // QFileDialog declares accept() protected. Through the QDialog base it is public, and the
        // virtual call still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
        QTRY_VERIFY(accepted->done);
        QCOMPARE(accepted->files, QStringList{file});

        auto cancelled = start(window.get(), FileKind::Image);
        QTRY_VERIFY((dialog = window->findChild<QFileDialog*>()) && dialog->isVisible());
        // It opens where the last file was found.
        QCOMPARE(dialog->directory().absolutePath(), QFileInfo(file).absolutePath());
        dialog->reject();
        QTRY_VERIFY(cancelled->done);
        QCOMPARE(cancelled->files, QStringList());

        // Closed and destroyed before the event loop turns: completes once.
        auto closedAndGone = start(window.get(), FileKind::Image);
        QTRY_VERIFY((dialog = window->findChild<QFileDialog*>()) && dialog->isVisible());
        dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept();
        // The result has to be taken from the accepted dialog before it is gone; nothing can be
        // read from it afterwards.
        delete dialog;
        QTRY_VERIFY(closedAndGone->done);
        QCOMPARE(closedAndGone->files, QStringList{file});
        QTest::qWait(10);

        auto orphaned = start(window.get(), FileKind::Any);
        QTRY_VERIFY(window->findChild<QFileDialog*>());
        // Destroys the open dialog along with its parent. The pick must still end, with the empty
        // list a cancel gives.
        window.reset();
        QTRY_VERIFY(orphaned->done);
        QCOMPARE(orphaned->files, QStringList());
    }
};

QTEST_MAIN(TestFileDialog)
#include "tst_file_dialog.moc"
