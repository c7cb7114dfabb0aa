// The login and settings dialogs as the operator uses them.
#include "host/app/appsettings.h"
#include "host/app/logindialog.h"
#include "host/app/settingsdialog.h"
#include "host/data/format.h"
#include "host/framework/clientsettings.h"
#include "host/net/session.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QLabel>
#include <QSettings>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using erp::app::AppSettings;

// Fails for each edit or spin box without an accessible name. The line edit inside a QSpinBox is
// skipped, since its name belongs to the spin box, which the second loop checks; a free-standing
// QLineEdit has to carry its own.
void expectNamedEdits(QWidget& dialog) {
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
        if (!qobject_cast<QSpinBox*>(edit->parentWidget())) {
            EXPECT_FALSE(edit->accessibleName().isEmpty()) << edit->text().toStdString();
        }
    for (QAbstractSpinBox* spin : dialog.findChildren<QAbstractSpinBox*>())
        EXPECT_FALSE(spin->accessibleName().isEmpty());
}

TEST(LoginDialog, AWrongPasswordIsShownAndTheOperatorTriesAgain) {
    QStringList attempts;
    // The callback answers before it returns, so each click() below has its outcome ready on the
    // next line. A null error means the login succeeded; a refusal is passed as a pointer to a
    // local, good only during the done() call.
    erp::app::LoginDialog dialog(
        [&](const QString& code, const QString& password, const erp::app::LoginDialog::Done& done) {
            attempts << code + "/" + password;
            if (password == "certa") {
                done(nullptr);
                return;
            }
            const erp::net::LoginError refused("Operador ou senha inválidos.", true);
            done(&refused);
        },
        "http://127.0.0.1:8080", "OP01");
    expectNamedEdits(dialog);
    dialog.show();
    QTest::keyClicks(dialog.passwordEdit(), "errada");
    dialog.loginButton()->click();
    // A QDialog that was never finished has result 0, the same number as QDialog::Rejected, so the
    // visibility check on the next line is what proves that the refusal left the dialog open.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.errorText(), "Operador ou senha inválidos.");
    // The cleared field matters further down: the second password is typed without erasing
    // anything, and the attempt is expected as "OP01/certa", not with "errada" in front.
    EXPECT_TRUE(dialog.passwordEdit()->text().isEmpty());
    EXPECT_TRUE(dialog.loginButton()->isEnabled());

    // A wrong server can be mended from the login itself.
    EXPECT_FALSE(dialog.settingsButton()->isVisibleTo(&dialog));
    // The settings button stays hidden until an editor is installed. The editor returns the new
    // address, which the dialog then shows as its server.
    dialog.setSettingsEditor([] { return QString("http://10.1.1.1:8211"); });
    dialog.settingsButton()->click();
    EXPECT_EQ(dialog.serverText(), "http://10.1.1.1:8211");

    QTest::keyClicks(dialog.passwordEdit(), "certa");
    dialog.loginButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(attempts, QStringList({"OP01/errada", "OP01/certa"}));

    // With no operator the dialog refuses by itself, before calling the login callback; a call
    // would add a third entry to attempts, which has to stay at 2.
    erp::app::LoginDialog empty(
        [&](const QString&, const QString&, const erp::app::LoginDialog::Done&) { attempts << "called"; }, "x", "");
    empty.show();
    empty.loginButton()->click();
    EXPECT_EQ(empty.errorText(), "Informe o operador.");
    EXPECT_EQ(attempts.size(), 2);
}

// The answer comes later: meanwhile the dialog says so and takes no second try; a refusal gives the fields
// back; Cancelar while waiting closes it, and the answer that comes after is ignored.
TEST(LoginDialog, WaitsForTheAnswerWithoutBlockingAndCancelIgnoresALateOne) {
    // Each Done is kept here instead of being called, so the dialog stays in its waiting state
    // until the test answers by hand: waiting[0] with a failure, waiting[1] with a success after
    // the cancel.
    std::vector<erp::app::LoginDialog::Done> waiting;
    erp::app::LoginDialog dialog(
        [&](const QString&, const QString&, erp::app::LoginDialog::Done done) { waiting.push_back(std::move(done)); },
        "http://127.0.0.1:8080", "OP01");
    dialog.setSettingsEditor([] { return QString(); });
    dialog.show();
    QTest::keyClicks(dialog.passwordEdit(), "senha");
    dialog.loginButton()->click();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_TRUE(dialog.waiting());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.loginButton()->isEnabled());
    EXPECT_EQ(dialog.loginButton()->text(), "Entrando…");
    EXPECT_FALSE(dialog.settingsButton()->isEnabled());
    EXPECT_TRUE(dialog.passwordEdit()->isReadOnly());
    // The key press goes to the password edit because the disabled button would not show whether
    // Return can start a login by another way. The count of kept callbacks must stay at 1.
    QTest::keyClick(dialog.passwordEdit(), Qt::Key_Return);  // no second request while one waits
    EXPECT_EQ(waiting.size(), 1u);

    const erp::net::LoginError unreachable("Não foi possível conectar ao servidor 127.0.0.1:8080: conexão recusada.",
                                           false);
    // From here the answer arrives as an ordinary call outside the click, and everything locked
    // while waiting has to come back: button, its caption, password edit and settings button.
    waiting[0](&unreachable);
    EXPECT_FALSE(dialog.waiting());
    EXPECT_EQ(dialog.errorText(), unreachable.what());
    EXPECT_TRUE(dialog.loginButton()->isEnabled());
    EXPECT_EQ(dialog.loginButton()->text(), "&Entrar");
    EXPECT_FALSE(dialog.passwordEdit()->isReadOnly());
    EXPECT_TRUE(dialog.settingsButton()->isEnabled());

    QTest::keyClicks(dialog.passwordEdit(), "senha");
    dialog.loginButton()->click();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_TRUE(dialog.errorText().isEmpty()) << "the last failure is not shown while a new try waits";
    // QDialog turns Escape into reject(), the way Cancelar leaves the dialog. As Rejected is also
    // the initial result, isVisible() is again the check that tells closed from still open.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    // The callback runs on a dialog already closed but still alive on the stack. A null error
    // would normally accept it, so a result of Accepted here would mean that the late answer had
    // overruled the operator.
    waiting[1](nullptr);  // the session came after all: the dialog stays rejected
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

// Drives save() through refusals first and one success last, on a single dialog, so that anything
// a refused save had written would show in the file.
TEST(SettingsDialog, SavesToTheIniFileAndRefusesAnUnusableServer) {
    QTemporaryDir dir;
    const QString file = dir.filePath("erp-client.ini");
    AppSettings settings(file);
    // The file does not exist yet, so these two values are the built-in defaults; the server
    // address is used again below to prove that nothing was saved.
    EXPECT_EQ(settings.serverUrl(), QUrl("http://127.0.0.1:8211"));
    EXPECT_EQ(settings.timeoutSeconds(), 30);

    erp::app::SettingsDialog dialog(settings);
    expectNamedEdits(dialog);
    // One address per reason for refusal: a scheme other than http or https, no such scheme in
    // front, and a user and password inside the address.
    for (const char* bad : {"ftp://x:1", "servidor:8080", "http://user:senha@h:1"}) {
        dialog.serverEdit()->setText(bad);
        EXPECT_FALSE(dialog.save()) << bad;
        EXPECT_FALSE(dialog.errorText().isEmpty());
    }
    dialog.serverEdit()->setText("https://erp.example:8443");
    // The server is now acceptable, so only the missing certificate file can cause the refusal,
    // and the message has to name it.
    dialog.caFileEdit()->setText(dir.filePath("nao-existe.pem"));
    EXPECT_FALSE(dialog.save());
    EXPECT_TRUE(dialog.errorText().contains("nao-existe.pem"));
    // A new AppSettings reads the file afresh. Still finding the default shows that save() checks
    // all fields before it writes the first one; otherwise the good server would already be there.
    EXPECT_EQ(AppSettings(file).serverUrl(), QUrl("http://127.0.0.1:8211")) << "nothing saved";
    dialog.caFileEdit()->clear();

    dialog.serverEdit()->setText("https://erp.example:8443");
    dialog.timeoutEdit()->setValue(45);
    // The spaces around the value are deliberate: it has to be read back trimmed, as
    // "sqlite:/tmp/rnf.db".
    dialog.databaseEdit()->setText(" sqlite:/tmp/rnf.db ");
    dialog.modulesEdit()->setText("/opt/mods");
    ASSERT_TRUE(dialog.save());
    AppSettings reread(file);
    EXPECT_EQ(reread.serverUrl(), QUrl("https://erp.example:8443"));
    EXPECT_EQ(reread.timeoutMs(), 45000);
    EXPECT_EQ(reread.clientDatabase(), "sqlite:/tmp/rnf.db");
    EXPECT_EQ(reread.modulesFolder(), "/opt/mods");

    // Read at each use: a change by another writer counts at once; a --server override wins for the run.
    reread.setServerUrl(QUrl("http://10.0.0.2:9000"));
    // settings was created before reread wrote the address, so it can only return the new one by
    // not keeping a copy of its own.
    EXPECT_EQ(settings.serverUrl(), QUrl("http://10.0.0.2:9000"));
    settings.setServerOverride(QUrl("http://127.0.0.1:1234"));
    EXPECT_EQ(settings.serverUrl(), QUrl("http://127.0.0.1:1234"));
}

// Numbers and dates in Brazilian form on a machine with the C locale, unless the file names another; the last
// operator is kept for the next login.
TEST(AppSettingsFile, LocaleAndLastOperator) {
    QTemporaryDir dir;
    const QString file = dir.filePath("erp-client.ini");
    // The default locale belongs to the whole process. It is kept here and put back after the
    // loop, or later tests in this program would run under the C locale.
    const QLocale machine = QLocale();
    QLocale::setDefault(QLocale::c());
    struct Case {
        const char* setting;
        const char* money;
        const char* date;
    };
    // The order counts, because the cases share one file: the first needs a file without
    // client/locale, and each later one overwrites the setting before it. A name that is no
    // locale, "nada_disso", gives the same Brazilian form as no setting: 2197 becomes "2.197,00".
    for (const Case& c : {Case{nullptr, "2.197,00", "19/10/2026"}, Case{"en_US", "2,197.00", "10/19/26"},
                          Case{"nada_disso", "2.197,00", "19/10/2026"}}) {
        // The temporary QSettings writes its change out when it is destroyed at the end of the
        // statement, so the AppSettings created next finds it in the file.
        if (c.setting)
            QSettings(file, QSettings::IniFormat).setValue("client/locale", c.setting);
        const QLocale locale = AppSettings(file).locale();
        EXPECT_EQ(erp::data::formatMoney(2197, locale), c.money) << (c.setting ? c.setting : "(none)");
        EXPECT_EQ(locale.toString(QDate(2026, 10, 19), QLocale::ShortFormat), c.date);
    }
    QLocale::setDefault(machine);

    EXPECT_EQ(AppSettings(file).lastOperator(), "");
    AppSettings(file).setLastOperator(" OP07 ");
    EXPECT_EQ(AppSettings(file).lastOperator(), "OP07");
}

// The system-wide file gives what the user's does not hold; the user's keeps only the user's own choices.
TEST(AppSettingsFile, TheSystemFileLiesBeneathTheUsers) {
    QTemporaryDir dir;
    const QString user = dir.filePath("erp-client.ini");
    const QString system = dir.filePath("sistema.ini");
    const QString ca = dir.filePath("ca.pem");
    // Creates an empty file. The dialog saved below holds this path, and save() refuses a
    // certificate file that does not exist.
    QFile(ca).open(QIODevice::WriteOnly);
    {
        // The block ends before AppSettings is created, so that the system file is written out by
        // then. The user's file does not exist yet, which means that the values read next can only
        // come from the system's.
        QSettings admin(system, QSettings::IniFormat);
        admin.setValue("server/url", "https://erp.empresa:8443");
        admin.setValue("server/caFile", ca);
        admin.setValue("reports/folder", "/srv/relatorios");
        admin.setValue("reports/data", "database");
        admin.setValue("modules/folder", "/srv/modulos");
    }
    AppSettings settings(user, system);
    EXPECT_EQ(settings.serverUrl(), QUrl("https://erp.empresa:8443"));
    EXPECT_EQ(settings.caFile(), ca);
    EXPECT_EQ(settings.reportsFolder(), "/srv/relatorios");
    EXPECT_EQ(settings.modulesFolder(), "/srv/modulos");
    EXPECT_EQ(settings.reportData(), erp::report::ReportData::Database);
    EXPECT_EQ(AppSettings(user, "").reportData(), erp::report::ReportData::Server) << "the installed default";

    // Saving the dialog as it opened, and the window's state, leave the system's values out of the user's file.
    erp::app::SettingsDialog dialog(settings);
    // Only the timeout differs from what the dialog opened with, so save() may write only that
    // key. Copying the shown server or folders too would freeze them for this user and hide later
    // changes to the system file.
    dialog.timeoutEdit()->setValue(50);
    ASSERT_TRUE(dialog.save());
    settings.setLastOperator("OP07");
    settings.setWindowGeometry(QRect(10, 20, 800, 600));
    // Sorting makes the comparison independent of the order in which QSettings lists its keys.
    QStringList keys = QSettings(user, QSettings::IniFormat).allKeys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"client/lastOperator", "client/windowGeometry", "server/timeoutSeconds"}));

    // A choice of the user's wins over the system's, and going back to the system's value forgets it.
    settings.setServerUrl(QUrl("http://10.0.0.2:9000"));
    QSettings(user, QSettings::IniFormat).setValue("reports/data", "server");
    EXPECT_EQ(settings.serverUrl(), QUrl("http://10.0.0.2:9000"));
    EXPECT_EQ(settings.reportData(), erp::report::ReportData::Server);
    EXPECT_EQ(QSettings(system, QSettings::IniFormat).value("server/url"), "https://erp.empresa:8443");
    // Setting the system's own address removes the key from the user's file instead of storing an
    // equal value, so this user follows the system file again.
    settings.setServerUrl(QUrl("https://erp.empresa:8443"));
    EXPECT_FALSE(QSettings(user, QSettings::IniFormat).contains("server/url"));
    // The system file still says "database", so the Server result shows that an unknown word in
    // the user's file is neither skipped in favour of the system's value nor taken as Database.
    QSettings(user, QSettings::IniFormat).setValue("reports/data", "nenhum");
    EXPECT_EQ(settings.reportData(), erp::report::ReportData::Server) << "an unknown road is the safe one";
}

// Every Alt+letter of a dialog belongs to one control.
void expectDistinctMnemonics(QWidget& dialog) {
    // Maps each letter to the last text that claimed it, so that a clash can name both controls.
    std::map<QChar, QString> owners;
    QStringList texts;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        texts << button->text();
    for (const QString& text : texts) {
        // The letter after the first & is the mnemonic, in lower case because Alt does not
        // distinguish case: "&Entrar" claims "e". Texts without an &, or with one as their last
        // character, claim nothing.
        const qsizetype at = text.indexOf('&');
        if (at < 0 || at + 1 >= text.size())
            continue;
        const QChar key = text.at(at + 1).toLower();
        EXPECT_FALSE(owners.count(key)) << "Alt+" << QString(key).toStdString() << ": " << owners[key].toStdString()
                                        << " / " << text.toStdString();
        owners[key] = text;
    }
}

// What a module reads of the client's settings (erp::framework::clientSetting): the user's file over the system's.
TEST(AppSettingsFile, ModulesReadAnyKeyTheUsersFileOverTheSystems) {
    QTemporaryDir dir;
    const QString user = dir.filePath("erp-client.ini");
    const QString system = dir.filePath("sistema.ini");
    QSettings(system, QSettings::IniFormat).setValue("rnf/pendenciasDias", 30);
    AppSettings settings(user, system);
    // The reader is global and holds a reference to the local settings, so it has to be removed
    // before this test ends; the empty reader set below does that and also shows the fallback to
    // the caller's default.
    erp::framework::setClientSettings([&settings](const QString& key) { return settings.value(key); });
    EXPECT_EQ(erp::framework::clientSetting("rnf/pendenciasDias", 60).toInt(), 30);
    QSettings(user, QSettings::IniFormat).setValue("rnf/pendenciasDias", 14);
    // The reader was not installed again: it asks settings at each call, so the user's 14 replaces
    // the system's 30 at once.
    EXPECT_EQ(erp::framework::clientSetting("rnf/pendenciasDias", 60).toInt(), 14);
    EXPECT_EQ(erp::framework::clientSetting("rnf/outra", 7).toInt(), 7) << "a key neither file has";
    erp::framework::setClientSettings({});
    EXPECT_EQ(erp::framework::clientSetting("rnf/pendenciasDias", 60).toInt(), 60) << "no reader installed";
}

TEST(Dialogs, MnemonicsDoNotClashAndALongErrorLeavesTheFieldsWhole) {
    QTemporaryDir dir;
    AppSettings settings(dir.filePath("erp-client.ini"));
    erp::app::SettingsDialog settingsDialog(settings);
    expectDistinctMnemonics(settingsDialog);

    erp::app::LoginDialog login([](const QString&, const QString&, const erp::app::LoginDialog::Done&) {},
                                "http://127.0.0.1:8211", "OP01");
    login.setSettingsEditor([] { return QString(); });
    expectDistinctMnemonics(login);
    login.show();
    // Heights mean something only after the window has been laid out and shown; the field height
    // taken next is the baseline for the comparison with the long error.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
    const int fieldHeight = login.operatorEdit()->height();
    login.setErrorText(QString("Não foi possível conectar ao servidor 127.0.0.1:8211: ").repeated(8));
    // A changed label text only posts a request for a new layout. Without handling it here the
    // heights below would be the old ones.
    QCoreApplication::processEvents();
    for (QLineEdit* field : {login.operatorEdit(), login.passwordEdit()})
        EXPECT_GE(field->height(), fieldHeight);
    // The label has to be at least as tall as its wrapped text needs at its present width; with
    // about 430 characters that takes several lines, and a smaller height would cut the message.
    auto* error = login.findChild<QLabel*>("lblErro");
    EXPECT_GE(error->height(), error->heightForWidth(error->width())) << "the whole message can be read";
}

}  // namespace

// Qt's own dialogs speak the application's language once its translation is loaded: the file dialog's
// labels and buttons, a message box's standard buttons; English again for an English locale.
TEST(QtTranslations, TheFileDialogAndStandardButtonsInPortuguese) {
    struct Case {
        QLocale locale;
        const char *lookIn, *fileType, *cancel, *yes;
    };
    // Portuguese runs first and English second, so the second pass also proves that a loaded
    // translation is taken away again.
    for (const Case& c :
         {Case{QLocale(QLocale::Portuguese, QLocale::Brazil), "Procurar em:", "Arquivos do tipo:", "Cancelar", "&Sim"},
          Case{QLocale(QLocale::English, QLocale::UnitedStates), "Look in:", "Files of type:", "Cancel", "&Yes"}}) {
        // Has to come before the dialogs are built, as they take their texts from the translation
        // in force at that time.
        erp::app::translateQt(c.locale);
        QFileDialog dialog(nullptr, QStringLiteral("Exportar"));
        // A native file dialog belongs to the platform and has no Qt child widgets, so the labels
        // and the button box looked up below would not be found.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Looks a label up by the object name Qt gives it. A missing label yields "(none)", which
        // fails the comparison with a readable text instead of dereferencing null.
        const auto label = [&](const char* name) {
            auto* found = dialog.findChild<QLabel*>(QString::fromLatin1(name));
            return found ? found->text() : QStringLiteral("(none)");
        };
        EXPECT_EQ(label("lookInLabel"), QString::fromUtf8(c.lookIn));
        EXPECT_EQ(label("fileTypeLabel"), QString::fromUtf8(c.fileType));
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(c.cancel));
        QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"), QMessageBox::Yes);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8(c.yes));
    }
    // The translation is in force for the whole process, so the loop's last locale, English, must
    // not remain for the tests that follow.
    erp::app::translateQt(QLocale(QLocale::Portuguese, QLocale::Brazil));
}
