// The pages below the window's controls: built only when first shown, opened
// by name, and the long exchanges a page asks for run on the window's link
// while the window goes on painting, its polls wait and its own buttons wait
// for the link.

#include "app/pages/device_page.h"
#include "app/pages/history_view.h"
#include "app/pages/pages_area.h"
#include "tests/support/fixed_reply.h"
#include "tests/support/handler_rig.h"

#include <QTest>
#include <memory>
#include <utility>

using namespace std::chrono_literals;
using namespace quorvane::testing;
using quorvane::device::Outcome;

namespace {

// A page that asks for one FixedReply count and records what the window
// told it.
class CountPage final : public quorvane::app::DevicePage {
public:
    using DevicePage::DevicePage;

    void requestCount(std::size_t replyLength = 4) {
        count = std::make_unique<FixedReply>(replyLength);
        emit exchangeRequested(count.get());
    }
    void exchangeRefused(const Outcome& why) override {
        told << QStringLiteral("refused: ") + qs(why.awaited);
    }
    void exchangeFed() override { ++feeds; }
    void exchangeFinished() override {
        told << QStringLiteral("finished: ") +
                    QString::fromLatin1(QByteArray::fromStdString(count->received).toHex(' '));
    }
    void linkChanged(bool connected) override {
        told << QString::fromLatin1(connected ? "up" : "down");
    }
    // The device's mode, each time it changes.
    void deviceStateChanged(const quorvane::device::DeviceFacts& facts) override {
        if (std::exchange(mode, facts.mode) != facts.mode)
            told << QStringLiteral("mode: ") + qs(quorvane::device::modeName(facts.mode));
    }

    std::unique_ptr<FixedReply> count;
    quorvane::device::DeviceMode mode = quorvane::device::DeviceMode::Unknown;
    QStringList told;
    int feeds = 0;
};

// The device in bitbang mode: answers the window's exchanges, and a count
// (0x16) after `countTakes` on the rig's virtual clock.
struct CountingDevice {
    quorvane::Clock::duration countTakes = 2s; // 1000 Hz is counted twice, exact
    std::string sent;

    void attach(ScriptedLine& line) {
        line.setResponder([this](std::uint8_t byte, ScriptedLine& l) {
            sent.push_back(static_cast<char>(byte));
            switch (byte) {
            case 0x00:
                l.arrive("BBIO1", 1ms);
                break;
            case 0x05:
                l.arrive("RAW1", 1ms);
                break;
            case 0x0F:
                l.arrive(std::string("\x01Bus Pirate v3.5\r\nHiZ>", 22), 1ms);
                break;
            case 0x4B:
            case 0x13: // and the raw-wire peripherals above
                l.arrive("\x01", 1ms);
                break;
            case 0x14:
                l.arrive(std::string("\x01\x2C", 2), 1ms);
                break;
            case 0x5F:
                l.arrive("\x55", 1ms);
                break;
            case 0x16:
                l.arrive(std::string("\x00\x00\x03\xE8", 4), countTakes);
                break;
            case 0xFF:
                l.arrive("\x01", 1ms);
                break;
            default:
                break;
            }
        });
    }
};

struct PagesRig {
    PagesRig() {
        device.attach(*rig.line);
        page = new CountPage;
        rig.form->addDevicePage(page, QStringLiteral("Count"), QStringLiteral("count"));
        showWindow(*rig.form);
    }
    void connect() {
        connectWindow(rig);
        device.sent.clear();
    }

    FormRig<> rig;
    CountingDevice device;
    CountPage* page = nullptr; // owned by the window
};

} // namespace

class TstPages : public QObject {
    Q_OBJECT

private slots:
    void builtWhenFirstShown();
    void openedByName();
    void aCountRunsWhileTheWindowGoesOn();
    void refusedWithoutALink();
    void theWindowsButtonsWaitForTheLink();
    void pagesHearOfTheLinkAndOfTheDevicesState();
};

void TstPages::builtWhenFirstShown() {
    FormRig<> rig;
    showWindow(*rig.form);
    QVERIFY(!rig.form->findChild<quorvane::app::PagesArea*>());
    rig.form->toggleHistory();
    auto* pages = control<quorvane::app::PagesArea>(*rig.form, "Pages");
    QVERIFY(pages->isVisible());
    QCOMPARE(pages->tabText(0), QStringLiteral("History"));
    QCOMPARE(pages->pageKeys().first(), QStringLiteral("history"));
}

void TstPages::openedByName() {
    PagesRig pr;
    TForm1& form = *pr.rig.form;
    QVERIFY(!form.showPage(QStringLiteral("no such page")));
    QCOMPARE(form.size(), QSize(650, 489)); // nothing shown for a wrong name
    QVERIFY(form.showPage(QStringLiteral("count")));
    auto* pages = control<quorvane::app::PagesArea>(form, "Pages");
    QTRY_VERIFY(pages->isVisible());
    QCOMPARE(pages->currentWidget(), pr.page);
    const QSize shown = form.size();
    QVERIFY(form.showPage(QStringLiteral("history"))); // already shown: no growth
    QCOMPARE(form.size(), shown);
    QCOMPARE(pages->currentWidget(), control<quorvane::app::HistoryView>(form, "History"));
}

void TstPages::aCountRunsWhileTheWindowGoesOn() {
    PagesRig pr;
    pr.connect();
    TForm1& form = *pr.rig.form;
    pr.page->requestCount();
    QCOMPARE(pr.device.sent, std::string("\x16"));

    // The polls skip their ticks: nothing else goes on the wire.
    emit timer2(form).timeout();
    emit timer1(form).timeout();
    QCOMPARE(pr.device.sent, std::string("\x16"));

    // The window pumps once a frame and the count comes after two seconds;
    // looks at the silent line feed the page nothing, the answer does.
    QTest::qWait(3 * 16);
    QCOMPARE(pr.page->feeds, 0);
    const QStringList connected{"down", "mode: binary bitbang mode", "up"};
    QCOMPARE(pr.page->told, connected);
    pr.rig.clock.advance(2s);
    QTRY_COMPARE(pr.page->told, connected + QStringList{"finished: 00 00 03 e8"});
    QVERIFY(pr.page->feeds > 0);

    // The link is free again for the polls.
    emit timer2(form).timeout();
    QCOMPARE(pr.device.sent, std::string("\x16\x00\x14\x00", 4));
}

void TstPages::refusedWithoutALink() {
    PagesRig pr;
    pr.page->requestCount();
    QCOMPARE(pr.page->told, (QStringList{"down", "refused: a link to the device"}));
}

void TstPages::theWindowsButtonsWaitForTheLink() {
    PagesRig pr;
    pr.connect();
    TForm1& form = *pr.rig.form;
    pr.page->requestCount();

    click(form, "Button1"); // "Update Now" needs the line
    click(form, "ButtonPWMOFF");
    click(form, "Button1"); // once is enough

    // The running exchange is asked to end, and nothing else is sent.
    QCOMPARE(pr.device.sent, std::string("\x16\xFF"));
    QCOMPARE(messageText(form),
             QStringLiteral("Waiting for the exchange on the page below to end..."));
    pr.rig.clock.advance(1ms); // the device's answer to the stop
    QTRY_COMPARE(pr.page->told,
                 (QStringList{"down", "mode: binary bitbang mode", "up", "finished: 01"}));
    // Then the clicks run, in the order they came.
    QCOMPARE(pr.device.sent, std::string("\x16\xFF\x5F\x00\x13\x00", 6));
}

void TstPages::pagesHearOfTheLinkAndOfTheDevicesState() {
    PagesRig pr;
    QCOMPARE(pr.page->told, QStringList{"down"});
    pr.connect();
    click(*pr.rig.form, "ButtonPowerON");
    click(*pr.rig.form, "ButtonConnect"); // Disconnect
    // What the device holds, as the window's state of it changes: Power ON
    // leaves it in raw-wire mode; the Disconnect's 0x0F, no reset there, is
    // not acknowledged as one, and with the link down nothing is known.
    QCOMPARE(pr.page->told, (QStringList{"down", "mode: binary bitbang mode", "up",
                                         "mode: raw-wire mode", "mode: unknown", "down"}));
}

QTEST_MAIN(TstPages)
#include "tst_pages.moc"
