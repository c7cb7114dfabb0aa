// Status lamps in the header list (checked on the painted pixels) and the SAP job bar.

#include "tests/generation/screenfixture.h"

#include "host/framework/dbgrid.h"
#include "host/net/netconnection.h"

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPointer>

#include <ostream>

namespace rnftest {
namespace {

// The backing colour of the lamp pictures. It must not reach a painted cell, so one pixel of
// exactly this colour there fails a test.
const QColor kOlive(128, 128, 0);

// Checks lamps by what is painted: showStatuses() brings the header list to the front with one row
// per status, cell() grabs a cell as an image, and the two scans below judge its pixels.
class LampTest : public ScreenTest {
protected:
    // Headers of branch 0001 with the given statuses, in this order; Cabeçalhos opened.
    void showStatuses(const std::vector<QString>& statuses) {
        Resumo resumo;
        resumo.branches = {{{"CDFILIAL", "0001"}, {"NMFILIAL", "Centro"}, {"CDFILIALEXT", "101"}}};
        // Gives both the key and NUM_RNF. Braced lists are evaluated left to right, so the key is
        // built before the increment: "H1" with 1, then "H2" with 2. Rising numbers keep the rows
        // in the order of `statuses`, as the list sorts by NUM_RNF.
        double number = 1;
        // A null QString is sent as an invalid QVariant, an empty one as an empty text, so the two
        // cases stay distinct.
        for (const auto& status : statuses)
            resumo.headers.push_back({{"NUM_SEQ_HEADER", QString("H%1").arg(number)},
                                      {"NUM_RNF", number++},
                                      {"COD_UNIDADE_NL", 101.0},
                                      {"IDSTATUS", status.isNull() ? QVariant() : QVariant(status)}});
        search(resumo);
        ASSERT_TRUE(openTab(screen->tshFormulario));
        screen->dbgCabecalho->resize(200, 300);
    }
    // visualRect() is in viewport coordinates, so the viewport is grabbed and not the grid, whose
    // header and frame would shift the result. Pixel (0, 0) of the image is the cell's top left
    // corner.
    QImage cell(int row, int column) {
        auto* grid = screen->dbgCabecalho;
        const QModelIndex index = grid->model().index(row, column);
        return grid->viewport()->grab(grid->visualRect(index)).toImage();
    }
    static bool hasOlive(const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == kOlive)
                    return true;
        return false;
    }
    // True for an empty image as well, so a caller checks the size first.
    static bool uniform(const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != image.pixel(0, 0))
                    return false;
        return true;
    }
};

// Row numbers follow the list of statuses. "p" beside "P" shows that the match is case-sensitive;
// "X" and the empty text stand for values without a lamp.
TEST_F(LampTest, EachStatusHasItsLampAndOthersAreBlank) {
    showStatuses({"P", "I", "R", "X", "p", ""});
    // One lamp is checked on the selection colour, the others on the plain background.
    selectRow(screen->dbgCabecalho, 0);
    const QColor selection = screen->dbgCabecalho->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor background = screen->dbgCabecalho->palette().color(QPalette::Base);
    // The expected colour is read from the picture itself at (8, 8), the middle of its 17 by 17
    // pixels, so a lamp of another shade needs no change here.
    const struct {
        int row;
        QColor centre;  // invalid: a blank cell
    } cases[] = {
        {0, Cli_sdx35000::frmGeraRNF->imgVermelho->pixmap().toImage().pixelColor(8, 8)},
        {1, Cli_sdx35000::frmGeraRNF->imgAmarelo->pixmap().toImage().pixelColor(8, 8)},
        {2, Cli_sdx35000::frmGeraRNF->imgVerde->pixmap().toImage().pixelColor(8, 8)},
        {3, {}},
        {4, {}},
        {5, {}},
    };
    for (const auto& c : cases) {
        const QImage image = cell(c.row, 1);
        // The reads below go down to y = 8, which must lie inside the image.
        ASSERT_GE(image.height(), 12) << c.row;
        EXPECT_FALSE(hasOlive(image)) << c.row;
        const QColor behind = c.row == 0 ? selection : background;
        if (!c.centre.isValid()) {
            EXPECT_TRUE(uniform(image)) << "status letter or lamp seen in row " << c.row;
            EXPECT_EQ(image.pixelColor(0, 0), behind) << c.row;
            continue;
        }
        // The lamp starts 4 pixels from the cell's left edge, so the picture's (8, 8) appears at
        // (12, 8).
        EXPECT_EQ(image.pixelColor(4 + 8, 8), c.centre) << c.row;
        // Left of the lamp and at the picture's corner: the cell's own background.
        EXPECT_EQ(image.pixelColor(1, 8), behind) << c.row;
        EXPECT_EQ(image.pixelColor(4, 0), behind) << c.row;
    }
    EXPECT_NE(QColor(cell(1, 0).pixel(1, 1)), kOlive) << "NUM_RNF keeps the list's own drawing";
    // Were neighbouring lamps of one colour, the centre checks above would also pass with their
    // pictures swapped.
    EXPECT_NE(cases[0].centre, cases[1].centre);
    EXPECT_NE(cases[1].centre, cases[2].centre);
}

TEST_F(LampTest, ShortRowsCutTheLampInsteadOfShrinkingIt) {
    showStatuses({"P"});
    // The minimum comes down first, because the header does not make a row smaller than its
    // minimum section size.
    screen->dbgCabecalho->verticalHeader()->setMinimumSectionSize(1);
    screen->dbgCabecalho->verticalHeader()->setDefaultSectionSize(12);
    const QImage image = cell(0, 1);
    // A row as tall as the picture would cut nothing and the loop below would prove nothing.
    ASSERT_LT(image.height(), 17);
    const QImage picture = Cli_sdx35000::frmGeraRNF->imgVermelho->pixmap().toImage();
    // Follows the picture's middle column downwards: row y of the cell must show row y of the
    // picture. Squeezed from 17 rows into 12, the picture's row 8 would land near row 5 instead.
    // Olive pixels are passed over, as the cell shows its own background there.
    for (int y = 0; y < image.height(); ++y)
        EXPECT_EQ(image.pixelColor(4 + 8, y) == picture.pixelColor(8, y) || picture.pixelColor(8, y) == kOlive, true)
            << "row " << y;
}

TEST_F(ScreenTest, LampPicturesAreOliveBackedAndTheImagesStayHidden) {
    // The lamp tests build on these facts: the size puts the middle at (8, 8), and the olive
    // corner is what they expect to vanish in the cell. isVisibleTo() asks for the image's own
    // hidden state, whether or not the screen is shown.
    for (auto* image : {screen->imgVerde, screen->imgVermelho, screen->imgAmarelo}) {
        const QImage picture = image->pixmap().toImage();
        EXPECT_EQ(picture.size(), QSize(17, 17));
        EXPECT_EQ(picture.pixelColor(0, 0), kOlive);
        EXPECT_FALSE(image->isVisibleTo(screen));
    }
}

TEST_F(ScreenTest, JobStatusTable) {
    // The show event polled at once.
    EXPECT_EQ(service.callCount("getStatusJob"), 1);
    EXPECT_TRUE(screen->imgJobOK->isVisibleTo(screen));
    EXPECT_FALSE(screen->imgJobErro->isVisibleTo(screen));
    EXPECT_EQ(screen->lblIntegracaoSAP->text(), "Integração Online");
    EXPECT_EQ(screen->tmrJob->interval(), 30000);
    EXPECT_TRUE(screen->tmrJob->isActive());

    // Online takes exactly "SUCCEEDED" in the first row: lower case, an empty text and a packet
    // without rows are all offline, and a second row changes nothing in either order.
    const struct {
        std::string packet;
        bool online;
    } cases[] = {
        {jobStatusPacket({"SUCCEEDED"}), true},
        {jobStatusPacket({"succeeded"}), false},
        {jobStatusPacket({""}), false},
        {jobStatusPacket({}), false},
        {jobStatusPacket({"SUCCEEDED", "FAILED"}), true},
        {jobStatusPacket({"FAILED", "SUCCEEDED"}), false},
    };
    for (const auto& c : cases) {
        service.reply("getStatusJob", c.packet);
        // The signal is delivered directly, so the poll is over when tick() returns and the bar
        // can be read without waiting.
        tick(screen->tmrJob);
        EXPECT_EQ(screen->imgJobOK->isVisibleTo(screen), c.online) << c.packet;
        EXPECT_EQ(screen->imgJobErro->isVisibleTo(screen), !c.online) << c.packet;
        EXPECT_EQ(screen->lblIntegracaoSAP->text(), c.online ? "Integração Online" : "Integração Offline") << c.packet;
    }
    EXPECT_TRUE(host.errors.isEmpty());
}

// The job bar in its three states: the job's two, and the server lost.
struct JobBar {
    // Which of the three pictures is shown; the expected states below have exactly one set.
    bool ok, erro, indisponivel;
    QString caption;
    // Compares the three flags and the caption, so one EXPECT_EQ checks the whole bar and catches
    // two pictures shown together.
    bool operator==(const JobBar&) const = default;
};
// Lets a failed EXPECT_EQ print the bar readably, kLost as "001 Servidor indisponível". It stays
// in JobBar's namespace, where the test library's lookup finds it.
std::ostream& operator<<(std::ostream& out, const JobBar& bar) {
    return out << bar.ok << bar.erro << bar.indisponivel << " " << bar.caption.toStdString();
}
JobBar jobBar(const TfrmGeraRNF& screen) {
    return {screen.imgJobOK->isVisibleTo(screen.window()), screen.imgJobErro->isVisibleTo(screen.window()),
            screen.imgJobIndisponivel->isVisibleTo(screen.window()), screen.lblIntegracaoSAP->text()};
}
const JobBar kOnline{true, false, false, "Integração Online"};
const JobBar kOffline{false, true, false, "Integração Offline"};
const JobBar kLost{false, false, true, "Servidor indisponível"};

TEST_F(ScreenTest, FailedPollShowsTheServerLostAndTheNextTickAsksAgain) {
    service.fail("getStatusJob", "Servidor indisponível.");
    tick(screen->tmrJob);
    EXPECT_TRUE(host.errors.isEmpty()) << "a poll opens no dialog";
    EXPECT_EQ(jobBar(*screen), kLost);
    EXPECT_EQ(screen->lblIntegracaoSAP->toolTip(), "Servidor indisponível.");
    // The bar therefore cannot be derived from the dataset alone: it still says "SUCCEEDED" while
    // the server is lost.
    EXPECT_EQ(screen->cdsStatusJobSTATUS->asString(), "SUCCEEDED") << "the last answer stays loaded";
    service.reply("getStatusJob", jobStatusPacket({"FAILED"}));
    tick(screen->tmrJob);
    EXPECT_EQ(jobBar(*screen), kOffline);
    EXPECT_EQ(screen->lblIntegracaoSAP->toolTip(), "");
    // One poll from opening the screen, one that failed and one that succeeded.
    EXPECT_EQ(service.callCount("getStatusJob"), 3);
}

// The operator's own search reports its failure; the first search that succeeds puts the job bar right at
// once, without waiting for the next tick. A search while the bar is fine asks nothing more.
TEST_F(ScreenTest, ASearchThatSucceedsBringsTheJobBarBackAtOnce) {
    search(Resumo{});
    EXPECT_EQ(service.callCount("getStatusJob"), 1) << "the bar was fine: the search asked nothing more";
    service.fail("getStatusJob", "Servidor indisponível.");
    tick(screen->tmrJob);
    ASSERT_EQ(jobBar(*screen), kLost);
    service.fail("getResumoRNF", "Não foi possível conectar ao servidor.", -1);
    // Leaves the criteria by hand, since search() would script a successful answer over the
    // failure.
    screen->depRNFde->setFocus();
    screen->dbgPadrao->setFocus();
    EXPECT_EQ(host.errors, QStringList{"Não foi possível conectar ao servidor."});
    EXPECT_EQ(jobBar(*screen), kLost);
    // Scripted before the search, which asks for the job's state itself; no tick follows, so the
    // recovery can come from the search alone.
    service.reply("getStatusJob", jobStatusPacket({"SUCCEEDED"}));
    search(Resumo{});
    EXPECT_EQ(jobBar(*screen), kOnline);
}

// Opens the screen against `service`, whose job answers "SUCCEEDED".
TfrmGeraRNF* openWithTheJobOnline(erp::testing::ScriptedService& service) {
    // Has to be in place before the screen opens, because its first poll takes this answer.
    service.reply("getStatusJob", jobStatusPacket({"SUCCEEDED"}));
    service.install();
    return openGenerationScreen();
}

// The server lost in a session, under a real timer: however a poll fails (no answer, the server's refusal, a
// packet refused or unreadable), no dialog opens while the polls go on failing, the bar is grey and tells why in
// its tooltip, and the first poll that succeeds shows the job's state again.
TEST(JobPoll, AnOutageOpensNoDialogAndTheBarRecovers) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    TfrmGeraRNF* screen = openWithTheJobOnline(service);
    ASSERT_NE(screen, nullptr);
    // Replaces the 30000 ms of the screen, so that several real polls fit into the waits below.
    screen->tmrJob->setInterval(10);
    ASSERT_EQ(jobBar(*screen), kOnline);

    // A copy in which just the name differs, so the packet is well formed and fails only for lack
    // of STATUS.
    rnf::protocol::PacketField renamed = packets::kJobStatus[0];  // the status packet with its field renamed
    renamed.name = "ESTADO";
    const std::string withoutStatus = columnPacket({&renamed, 1}, "ESTADO", {"SUCCEEDED"});
    const std::string cutShort = jobStatusPacket({"SUCCEEDED"}).substr(0, 18);  // {"fields":[{"name"
    // Each script changes what the next polls meet, and the message is a fragment that the tooltip
    // must then contain.
    const struct {
        const char* name;
        std::function<void()> script;
        const char* message;
    } outages[] = {
        {"sem resposta", [&] { service.fail("getStatusJob", "O servidor não respondeu.", -1); }, "não respondeu"},
        {"recusa do servidor", [&] { service.fail("getStatusJob", "Sessão encerrada.", -32001); }, "Sessão"},
        {"pacote sem STATUS", [&] { service.reply("getStatusJob", withoutStatus); }, "'STATUS'"},
        {"pacote null", [&] { service.reply("getStatusJob", "null"); }, "veio null"},
        {"pacote cortado", [&] { service.reply("getStatusJob", cutShort); }, "JSON"},
    };
    for (const auto& outage : outages) {
        SCOPED_TRACE(outage.name);
        outage.script();
        const int before = service.callCount("getStatusJob");
        // Waits for at least six more polls, which shows that the timer goes on after a failure
        // and that repeated failures open no dialog either.
        EXPECT_TRUE(QTest::qWaitFor([&] { return service.callCount("getStatusJob") > before + 5; }, 5000));
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(" | ").toStdString();
        EXPECT_EQ(jobBar(*screen), kLost);
        EXPECT_TRUE(screen->lblIntegracaoSAP->toolTip().contains(outage.message))
            << screen->lblIntegracaoSAP->toolTip().toStdString();

        // The first outage ends with a failed job and the rest with a good one, so recovery is
        // seen to follow the answer and not a fixed state. The names are compared as pointers,
        // which match for the first entry alone.
        service.reply("getStatusJob", jobStatusPacket({outage.name == outages[0].name ? "FAILED" : "SUCCEEDED"}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !jobBar(*screen).indisponivel; }, 5000));
        EXPECT_EQ(jobBar(*screen), outage.name == outages[0].name ? kOffline : kOnline);
    }
    // A plain TEST has no TearDown, so the screen is closed here while the host and the service
    // still exist.
    closeGenerationScreen();
}

// A connect that takes its time runs the event loop (the real one waits for the server's health
// answer): the timer must not poll a connection that is not open yet, and stops when the screen closes.
TEST(JobPoll, PollsOnlyWhileTheConnectionIsOpen) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    service.reply("getStatusJob", jobStatusPacket({"SUCCEEDED"}));
    service.install();
    // Built directly and not through the creator, so that the hook below is in place before
    // create() opens the connection.
    auto* screen = new TfrmGeraRNF();
    screen->tmrJob->setInterval(5);
    // Keeps the screen's own handler and then holds the connect for 100 ms with events running,
    // long enough for many ticks of a 5 ms timer.
    screen->netGeraRNF->BeforeConnect = [screen](erp::net::TNetConnection& connection) {
        screen->netGeraRNFBeforeConnect(connection);
        QTest::qWait(100);
    };
    ASSERT_TRUE(screen->create());
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(" | ").toStdString();
    EXPECT_EQ(service.callCount("getStatusJob"), 0);
    // Show() has not been called yet, so this poll is the timer's and not the show event's.
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.callCount("getStatusJob") > 0; }, 5000));

    // Turns null when the screen is deleted, which tells closing from releasing. In between, the
    // timer and the connection can still be read.
    QPointer<TfrmGeraRNF> closing = screen;
    screen->Show();
    screen->close();
    ASSERT_FALSE(closing.isNull()) << "released only once the event loop runs";
    EXPECT_FALSE(screen->tmrJob->isActive());
    EXPECT_FALSE(screen->netGeraRNF->Connected());
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(" | ").toStdString();
    flushDeferredDeletes();
    EXPECT_TRUE(closing.isNull());
}

TEST(JobPoll, TicksDuringACallAreSkipped) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    TfrmGeraRNF* screen = openWithTheJobOnline(service);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(service.callCount("getStatusJob"), 1);

    // The tick comes from inside the answer to another call, as if the interval passed while the
    // screen was waiting for the server. The poll has to be skipped, so the count stays at 1 from
    // opening.
    service.handle("getFilial", [&](const QString&, std::string_view) {
        tick(screen->tmrJob);
        return erp::testing::ScriptedService::ok(packetJson(packets::kOperatorBranches, {}));
    });
    host.pickInListSearch({});
    screen->rbtFilialL->setChecked(true);
    screen->btpFilial->click();
    EXPECT_EQ(service.callCount("getStatusJob"), 1);
    tick(screen->tmrJob);  // the call is over: the next tick asks again
    EXPECT_EQ(service.callCount("getStatusJob"), 2);

    closeGenerationScreen();
}

}  // namespace
}  // namespace rnftest
