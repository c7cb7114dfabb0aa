// The criteria check: rules in order, the focus on the control to correct, the keyed message, and no
// remote call unless every rule passed.

#include "tests/generation/screenfixture.h"

#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/maskedit.h"
#include "host/data/format.h"

#include <QRadioButton>

namespace rnftest {
namespace {

// One row of the rules table: what is typed and what must follow. key and focus are null together
// when the check passes. The name ends up in the test's own name, so it has to be unique and made
// of letters, digits and underscores.
struct CriteriaCase {
    const char* name;
    bool lista;  // "Lista" chosen and nothing picked
    const char* from;
    const char* to;
    const char* numberFrom;
    const char* numberTo;
    const char* key;    // nullptr: the check passes and the search runs
    const char* focus;  // where the focus goes on failure
};

// Rows that break two rules at once pin their order: "lista_sem_filial" also has no dates, yet
// FIL_DEV must win. "dez_a_nove" and "cinco_a_dez" hold only if numbers are compared by value,
// since as text "10" sorts before "5" and "9". The eleven digit rows do not fit in 32 bits.
const CriteriaCase kCases[] = {
    {"lista_sem_filial", true, "", "", "", "", "FIL_DEV", "rbtFilialL"},
    {"lista_sem_filial_datas_ok", true, "01/12/2026", "07/12/2026", "", "", "FIL_DEV", "rbtFilialL"},
    {"tudo_vazio", false, "", "", "", "", "DTINI_DEV", "depRNFde"},
    {"sem_data_final", false, "01/12/2026", "", "", "", "DTFIN_DEV", "depRNFate"},
    {"final_antes_da_inicial", false, "02/12/2026", "01/12/2026", "", "", "DTFINMAIOR", "depRNFate"},
    {"mesmo_dia", false, "01/12/2026", "01/12/2026", "", "", nullptr, nullptr},
    {"so_numero_final", false, "01/12/2026", "07/12/2026", "", "9", "NUMINI_DEV", "medNumRNFde"},
    {"so_numero_inicial", false, "01/12/2026", "07/12/2026", "9", "", "NUMFIN_DEV", "medNumRNFate"},
    {"dez_a_nove", false, "01/12/2026", "07/12/2026", "10", "9", "NUMFINMAIOR", "medNumRNFate"},
    {"cinco_a_dez", false, "01/12/2026", "07/12/2026", "5", "10", nullptr, nullptr},
    {"zeros_a_esquerda", false, "01/12/2026", "07/12/2026", "007", "7", nullptr, nullptr},
    {"onze_digitos", false, "01/12/2026", "07/12/2026", "2147483648", "99999999999", nullptr, nullptr},
    {"onze_digitos_invertidos", false, "01/12/2026", "07/12/2026", "99999999999", "99999999998", "NUMFINMAIOR",
     "medNumRNFate"},
    {"onze_digitos_iguais", false, "01/12/2026", "07/12/2026", "99999999999", "99999999999", nullptr, nullptr},
};

// WithParamInterface adds only GetParam, because ScreenTest already brings the gtest base class.
class CriteriaTest : public ScreenTest, public ::testing::WithParamInterface<CriteriaCase> {};

TEST_P(CriteriaTest, RulesInOrder) {
    const auto& c = GetParam();
    // Given for every row, including those that must be refused; there the call count at the end
    // shows that it was never asked for.
    service.reply("getResumoRNF", sampleResumo().json());
    if (c.lista)
        screen->rbtFilialL->setChecked(true);
    screen->depRNFde->setText(c.from);
    screen->depRNFate->setText(c.to);
    screen->medNumRNFde->setText(c.numberFrom);
    screen->medNumRNFate->setText(c.numberTo);
    // Taken after the fields are filled, so the comparison below sees only what the click adds.
    const int busyBefore = int(host.busyEvents.size());

    screen->sbtVerificar->click();

    EXPECT_EQ(frontTab(), "tshFolhaDados");
    if (!c.key) {
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
        ASSERT_EQ(service.callCount("getResumoRNF"), 1);
        // The numbers go as typed, the dates as dates.
        const std::string expected = std::string(R"(["T","OP01",)") + "\"" +
                                     QDate::fromString(c.from, "dd/MM/yyyy").toString(Qt::ISODate).toStdString() +
                                     "\",\"" +
                                     QDate::fromString(c.to, "dd/MM/yyyy").toString(Qt::ISODate).toStdString() +
                                     "\",\"" + c.numberFrom + "\",\"" + c.numberTo + "\",\"\"]";
        // Compared as text, so the order of the parameters counts too. For "zeros_a_esquerda" the
        // list ends in "007","7","": the zeros pass the comparison as a number but still travel as
        // typed.
        EXPECT_EQ(service.callsOf("getResumoRNF")[0].params, expected);
        return;
    }
    // Exactly one message, so the check stops at the first broken rule; it is an ASSERT because
    // the next line reads errors[0].
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_EQ(host.errors[0], screen->msgPadrao->Msg(c.key));
    EXPECT_EQ(host.lastFocusName(), c.focus);
    EXPECT_EQ(service.callCount("getResumoRNF"), 0);
    EXPECT_EQ(int(host.busyEvents.size()), busyBefore) << "no busy animation for invalid criteria";
}

// Names each instance after its row, as in Criteria/CriteriaTest.RulesInOrder/dez_a_nove, instead
// of a bare index.
INSTANTIATE_TEST_SUITE_P(Criteria, CriteriaTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fourteen digits are typed among a letter, a hyphen and a space: the strangers are skipped
// without ending the input, and the last three digits, 234, find no room.
TEST_F(ScreenTest, NumberEditsTakeElevenDigitsAndNothingElse) {
    screen->medNumRNFde->setFocus();
    QTest::keyClicks(screen->medNumRNFde, "12a3-4 5678901234");
    EXPECT_EQ(screen->medNumRNFde->text().trimmed(), "12345678901");
}

TEST_F(ScreenTest, MessageTableHoldsExactlyTheTwelveEntriesInOrder) {
    QStringList keys;
    // An entry is the key, a bar and the text; the part before the first bar is the key.
    for (const auto& entry : screen->msgPadrao->items())
        keys << entry.section('|', 0, 0);
    EXPECT_EQ(keys,
              (QStringList{"INC_RNF", "FIL_DEV", "DTINI_DEV", "DTFIN_DEV", "DTFINMAIOR", "NUMINI_DEV", "NUMFIN_DEV",
                           "NUMFINMAIOR", "RNF_SUCESSO", "SEM_DADOS_GERADOS", "DESEJA_CONTINUAR", "VENDA_DUP"}));
    EXPECT_EQ(screen->msgPadrao->Msg("NUMFINMAIOR"), "Número final de RNF deve ser maior ou igual ao primeiro.");
}

}  // namespace
}  // namespace rnftest
