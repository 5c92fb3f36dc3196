// The program's About box: a picture strip, the product name with its full version, a notice
// line and the maker's contacts.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutForm;
}

namespace ostrel {

class AboutForm : public QDialog {
    Q_OBJECT

public:
    explicit AboutForm(QWidget* parent);
    ~AboutForm() override;

private:
    std::unique_ptr<Ui::AboutForm> m_ui;
};

}  // namespace ostrel
