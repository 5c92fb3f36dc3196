/*
 * Fills the program-name label, whose text holds four placeholders, with the four parts of the
 * running executable's product version.
 */
#include "ui/aboutform.h"

#include "core/ostrelutils.h"
#include "ui_aboutform.h"

#include <QCoreApplication>

namespace ostrel {

AboutForm::AboutForm(QWidget* parent) : QDialog(parent), m_ui(new Ui::AboutForm) {
    m_ui->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);

    // The defaults shown when the version cannot be read; read is copied over them only when
    // GetFileProductVersion succeeds.
    WORD parts[4] = {4, 0, 0, 0};
    WORD read[4] = {0, 0, 0, 0};
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    if (utils::GetFileProductVersion(program.constData(), read))
        std::copy(read, read + 4, parts);
    m_ui->lbFullProgramName_->setText(
        m_ui->lbFullProgramName_->text().arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]));
}

AboutForm::~AboutForm() = default;

}  // namespace ostrel
