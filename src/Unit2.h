#pragma once
// The about window.

#include <QDialog>
#include <memory>

#include "platform/platform.h"

namespace Ui {
class TForm2;
}

class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(platform::UrlOpener& urlOpener, QWidget* parent = nullptr);
    ~TForm2() override;

    static constexpr int kLeft = 387;
    static constexpr int kTop = 231;

    // The fixed link the button opens, whatever Edit1 holds.
    static std::string mailLink();

    // Opens at its designed place whenever it is shown, wherever it was moved before.
    void setVisible(bool visible) override;

private:
    void BitBtn1Click();

    std::unique_ptr<Ui::TForm2> ui;
    platform::UrlOpener& urlOpener_;
};
