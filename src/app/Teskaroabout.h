// Unit Teskaroabout: the about box TForm2, shown modally by the main window's About command.
#pragma once

#include <QDialog>
#include <string_view>

class QLabel;
class QPushButton;

namespace teskaro {

inline constexpr std::string_view AboutCaption = "ABOUT TESKARO";
inline constexpr int AboutClientWidth = 251;
inline constexpr int AboutClientHeight = 163;
inline constexpr std::string_view AboutVersionText = "TESKARO Ver S2.02 ORV";
inline constexpr std::string_view AboutPurposeText = "Flash Download For Windows 98/ME";
inline constexpr std::string_view AboutCreditText = "Ported to Linux with Qt 6";
inline constexpr std::string_view AboutDateText = "2001.8.";
inline constexpr std::string_view AboutMakerText = "Made by the TESKARO developers";
inline constexpr std::string_view AboutOkText = "&OK";

class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* owner = nullptr);
    ~TForm2() override;

    // The About box's OK button: closes the box.
    void Button1Click();

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* Button1 = nullptr;
};

// The about box, once the entry point has made it.
extern TForm2* Form2;

}  // namespace teskaro
