// The port's boxes as the user sees them: warning icon, title "Velmiro", one OK button, plain
// text; numbered boxes on top of every window; owned by the main window only while it shows.
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "modal_helpers.h"
#include "qt_message_boxes.h"

// Show blocks in a modal loop until its box is closed, so each row arms a watcher first and then
// calls Show. The watcher runs inside that loop, checks the box and clicks OK, which lets Show
// return.
class MessageBoxesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsOneWarningWithOk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<unsigned>("flags");
        QTest::addColumn<bool>("ownerShown");
        QTest::newRow("numbered, before the window shows")
            << "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。"
            << kBoxSystemModal << false;
        QTest::newRow("detail, window showing") << "指定されたリソースは既に割り当てられています。" << kBoxApplicationModal << true;
        // An empty text must still bring up a box, and its text must come through as empty.
        QTest::newRow("empty detail") << "" << kBoxApplicationModal << true;
        QTest::newRow("markup stays text") << "<b>MIDI</b> &amp;" << kBoxApplicationModal << false;
    }
    void showsOneWarningWithOk()
    {
        QFETCH(QString, text);
        QFETCH(unsigned, flags);
        QFETCH(bool, ownerShown);
        QWidget owner;
        // Waiting for exposure makes sure the owner is really on screen before Show looks at it;
        // the other rows leave it hidden.
        if (ownerShown) {
            owner.show();
            QVERIFY(QTest::qWaitForWindowExposed(&owner));
        }
        QtMessageBoxes boxes;
        boxes.SetOwner(&owner);

        bool seen = false;
        WhenShown<QMessageBox>(ActiveModal<QMessageBox>, [&](QMessageBox* box) {
            // A failed QCOMPARE returns from the function it stands in. The inner lambda confines
            // that, so the click below still ends the modal loop, while seen stays false.
            [&] {
                QCOMPARE(box->windowTitle(), QStringLiteral("Velmiro"));
                QCOMPARE(box->icon(), QMessageBox::Warning);
                QCOMPARE(box->text(), text);
                QCOMPARE(box->textFormat(), Qt::PlainText);
                QCOMPARE(box->buttons().size(), 1);
                QCOMPARE(box->standardButton(box->buttons().constFirst()), QMessageBox::Ok);
                QCOMPARE(bool(box->windowFlags() & Qt::WindowStaysOnTopHint), flags == kBoxSystemModal);
                QCOMPARE(box->windowModality(), Qt::ApplicationModal);
                // A hidden owner must not become the parent, so those rows expect null.
                QCOMPARE(box->parentWidget(), ownerShown ? &owner : nullptr);
                seen = true;
            }();
            box->button(QMessageBox::Ok)->click();
        });
        boxes.Show(text.toStdString(), flags);
        QVERIFY(seen);
    }
};

QTEST_MAIN(MessageBoxesTest)
#include "message_boxes_test.moc"
