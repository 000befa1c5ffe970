// How the Windows data folder is named from the host's version block.
#include "store/data_dir_rules.h"

#include <QTest>

using namespace vesk;

namespace {
// Checks how version block texts become folder names and how these join into the data folder's
// path. The tables hold QString, which QtTest can store and print; q and u convert to and from the
// UTF-16 standard strings that the rules work on. The text "<missing>" stands for an absent value
// in both tables, as input and as result.
QString q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}
std::u16string u(const QString& s) {
    return s.toStdU16String();
}
} // namespace

class TestDataDirRules : public QObject {
    Q_OBJECT
private slots:
    void clean_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("cleaned"); // "<missing>" for none
        QTest::newRow("plain") << "Havrel"
                               << "Havrel";
        QTest::newRow("reserved characters") << "a<b>c:d\"e/f\\g|h?i*j"
                                             << "a_b_c_d_e_f_g_h_i_j";
        // Blanks go first, then dots, once each: "qo. . " becomes "qo. ." and then "qo. ". The
        // blank this uncovers stays.
        QTest::newRow("trailing blanks then dots") << "qo. . "
                                                   << "qo. ";
        QTest::newRow("dots then blanks") << "qo.. "
                                          << "qo";
        // A name with nothing left gives no value rather than an empty string, so the caller can
        // fall back.
        QTest::newRow("only dots") << "..."
                                   << "<missing>";
        QTest::newRow("empty") << ""
                               << "<missing>";
        QTest::newRow("leading blanks stay") << "  qo"
                                             << "  qo";
        QTest::newRow("long name cut") << QString(300, u'x') << QString(255, u'x');
    }

    void clean() {
        QFETCH(QString, raw);
        QFETCH(QString, cleaned);
        // The marker can't be mistaken for a cleaned name, because cleaning turns "<" and ">" into
        // underscores.
        const auto result = cleanFolderName(u(raw));
        QCOMPARE(result ? q(*result) : QStringLiteral("<missing>"), cleaned);
    }

    void path_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("path");
        QTest::newRow("both") << "Havrel"
                              << "qo"
                              << "C:\\Users\\u\\AppData\\Roaming\\Havrel\\qo";
        QTest::newRow("colon in company") << "Hav:rel"
                                          << "qo"
                                          << "C:\\Users\\u\\AppData\\Roaming\\Hav_rel\\qo";
        // Without a product the executable's file name steps in, less its folder and extension:
        // C:\Apps\qo-beta.exe gives qo-beta.
        QTest::newRow("no product: executable name") << "Havrel"
                                                     << "<missing>"
                                                     << "C:\\Users\\u\\AppData\\Roaming\\Havrel\\qo-beta";
        QTest::newRow("no company") << "<missing>"
                                    << "qo"
                                    << "C:\\Users\\u\\AppData\\Roaming\\qo";
        // A company of dots alone cleans to no value and is skipped like an absent one, so the
        // path gets no empty part.
        QTest::newRow("company cleans to nothing") << "..."
                                                   << "qo"
                                                   << "C:\\Users\\u\\AppData\\Roaming\\qo";
    }

    void path() {
        QFETCH(QString, company);
        QFETCH(QString, product);
        QFETCH(QString, path);
        // The views below point into these strings, so they need names that live until the call
        // returns; a view of a temporary would dangle.
        const std::u16string companyText = u(company);
        const std::u16string productText = u(product);
        std::optional<std::u16string_view> c, p;
        // The marker has to become an empty optional here. Passed on as text, it would be cleaned
        // to "_missing_" and end up in the path.
        if (company != u"<missing>")
            c = companyText;
        if (product != u"<missing>")
            p = productText;
        QCOMPARE(q(windowsDataDirPath(u"C:\\Users\\u\\AppData\\Roaming", c, p, u"C:\\Apps\\qo-beta.exe")),
                 path);
    }
};

QTEST_GUILESS_MAIN(TestDataDirRules)
#include "tst_data_dir_rules.moc"
