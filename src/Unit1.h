#pragma once
// The main window: the capture group with the swatch and readouts, the magnifier, the
// settings panel, and the handlers that tie them to the input watch.

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "colour/colour.h"
#include "pass/pass_scheduler.h"
#include "pass/sampler.h"
#include "platform/platform.h"

namespace Ui {
class TForm1;
}
class QDialog;
class QLineEdit;
class QMenu;
class QToolButton;

// Process-wide state of the picker.
extern bool SearchMode;            // true: the readouts follow the pointer; false: captured
extern std::uintptr_t HookHandle;  // the input watch as last installed, 0 when none
extern QImage ZoomBitmap;          // the magnifier's 100 x 100 image; never holds the grid

// Inverts every channel of a bitmap in place (255 - value) and returns it.
QImage& InvertBitmap(QImage& bitmap);

// The application title: the error box's caption.
inline constexpr const char* kApplicationTitle = "Колорица";

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(platform::Platform& platform, QWidget* parent = nullptr);
    ~TForm1() override;

    // The watch was installed by a show step; never cleared.
    bool HookInstalled = false;

    // Receives every desktop input event from the watch, in order.
    void JournalProc(platform::InputKind kind);
    // One pass of the sampler: status, swatch and readouts from the screen under the pointer.
    void col();
    // Write the H, L, S and the C, M, Y, K readouts of a colour.
    void RGBtoHLS(std::uint8_t R, std::uint8_t G, std::uint8_t B);
    void RGBTOCMYK(std::uint8_t R, std::uint8_t G, std::uint8_t B);
    // Refreshes the magnifier from the screen round the pointer (search mode only), then
    // draws the grid when it is chosen.
    void Thumb();
    // Draws the grid on the shown image (never on ZoomBitmap).
    void Greed();

    // Runs the pass of a folded movement now, if one is waiting.
    void completePendingPass();

    // The about window that "О программе" shows.
    void setAboutWindow(QDialog* form2) { aboutWindow_ = form2; }

    // Puts text (UTF-8) on the clipboard as plain text; the only writer of the clipboard.
    void CopyStringToClipboard(const std::string& text);
    // The settings panel's slide: a click on the strip starts it, each tick of Timer1 takes
    // one step of the window's outer width.
    void SpeedButton1Click();
    void Timer1Timer();
    QTimer Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void TrackBar1Change();
    void CheckBox2Click();
    void CheckBox4Click();

    // The export menus, their openers and items (Unit1Menus.cpp).
    void buildMenus();
    // From a click beside the pointer, from the keyboard below the button.
    void openFromButton(QToolButton* opener, QMenu* menu);
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void RGB1Click();
    void N1Click();
    void G1Click();
    void B1Click();
    void HLS1Click();
    void H1Click();
    void L1Click();
    void S1Click();
    void CMYk1Click();
    void C1Click();
    void M1Click();
    void Y1Click();
    void k1Click();
    void HEX1Click();
    void HEX3Click();
    void HEX4Click();  // #RRGGBB, the web's order of the channels
    void XY1Click();
    void X1Click();
    void Y2Click();
    void N4Click();
    void RGB2Click();
    void CMYK2Click();
    void N9Click();
    void HEX2Click();
    void XY2Click();
    void CheckBox1Click();

    int sampleRadius() const;
    bool viewFollowsPointer() const;
    // A pass for the sample, the view or both, as the window's controls stand.
    const pass::Pass& takePass(bool withSample, bool withView);
    // The pass that the scheduler runs: col and Thumb from one read.
    void runPass();

    std::unique_ptr<Ui::TForm1> ui;
    platform::Platform& platform_;

    pass::Sampler sampler_;
    const pass::Pass* pass_ = nullptr;  // the pass that col and Thumb share, while it runs
    pass::PassScheduler scheduler_;
    QDialog* aboutWindow_ = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QMenu* PopupMenu4 = nullptr;
    QMenu* PopupMenu5 = nullptr;
};
