// Qt's own texts are German like the rest of the interface, whatever the locale the
// program was started with (ctest runs it with the environment's, a scheduled job with
// LANG=C): the file chooser, the question box's buttons, the memo's context menu.

#include "tests/app/MainFormFixture.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

QStringList ButtonTexts(const QWidget& parent) {
    QStringList texts;
    for (const QAbstractButton* button : parent.findChildren<QAbstractButton*>())
        texts << button->text();
    return texts;
}

TEST_F(MainFormTest, germanTexts_fileChooserOfTheSettingsDialog) {
    MakeForm();
    QStringList chooserButtons;
    OpenSettings([&](QDialog& settings) {
        QTimer::singleShot(0, [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (chooser == nullptr)
                return;
            chooserButtons = ButtonTexts(*chooser->findChild<QDialogButtonBox*>());
            chooser->reject();
        });
        In<QPushButton>(settings, "DateiWahl").click();
        settings.reject();
    });
    EXPECT_TRUE(chooserButtons.contains("Abbrechen")) << chooserButtons.join('|').toStdString();
    EXPECT_TRUE(chooserButtons.contains("&Öffnen")) << chooserButtons.join('|').toStdString();
}

TEST_F(MainFormTest, germanTexts_questionBoxAndMemoContextMenu) {
    QMessageBox question(QMessageBox::Question, "Tiravel", "?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(question.button(QMessageBox::Yes)->text(), "&Ja");
    EXPECT_EQ(question.button(QMessageBox::No)->text(), "&Nein");

    MakeForm();
    // The memo only shows text: its menu offers copying and selecting, nothing that edits.
    const std::unique_ptr<QMenu> menu(Memo().createStandardContextMenu());
    QStringList items;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            items << action->text().section('\t', 0, 0);
    EXPECT_EQ(items, (QStringList{"&Kopieren", "Alles auswählen"}));
}

} // namespace
