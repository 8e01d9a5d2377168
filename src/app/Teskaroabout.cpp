/*
 * Builds a small fixed-size modal dialog of one icon, five text lines and an OK button, placed by
 * pixel coordinates instead of a layout. The constructor publishes the dialog through a global
 * pointer and the destructor withdraws it. A click on the button runs through a lambda to a method
 * that accepts the dialog, which ends its modal run.
 */
#include "Teskaroabout.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "Fonts.h"
#include "Glyphs.h"
#include "Main.h"
#include "QtText.h"

namespace teskaro {

TForm2* Form2 = nullptr;

namespace {

// The parent owns the returned label and deletes it. Plain text format keeps Qt from reading
// markup into the text.
QLabel* MakeLabel(QWidget* parent, const char* name, std::string_view text, QRect place) {
    auto* label = new QLabel(ShownText(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(place);
    return label;
}

}  // namespace

TForm2::TForm2(QWidget* owner) : QDialog(owner) {
    Form2 = this;
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(ShownText(AboutCaption));
    // A dialog border with the close box only; kept above the main window, which stays on top.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(SmallFont(false));
    setFixedSize(AboutClientWidth, AboutClientHeight);

    // The x positions assume the 251 pixel client width: (251 - 33) / 2 = 109 centres the icon,
    // and (251 - 57) / 2 = 97 the button.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap::fromImage(DrawApplicationIcon()));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setGeometry(109, 24, 33, 33);

    Label1 = MakeLabel(this, "Label1", AboutVersionText, QRect(74, 8, 104, 11));
    Label2 = MakeLabel(this, "Label2", AboutPurposeText, QRect(45, 64, 153, 11));
    Label3 = MakeLabel(this, "Label3", AboutCreditText, QRect(75, 80, 101, 11));
    Label4 = MakeLabel(this, "Label4", AboutDateText, QRect(108, 96, 29, 11));
    Label5 = MakeLabel(this, "Label5", AboutMakerText, QRect(47, 112, 156, 11));

    Button1 = new QPushButton(ShownText(AboutOkText), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(97, 136, 57, 17);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    CentreOnScreen(*this);
}

TForm2::~TForm2() {
    // A box constructed later has taken the pointer over, so an older one must leave it alone.
    if (Form2 == this) Form2 = nullptr;
}

void TForm2::Button1Click() {
    accept();
}

}  // namespace teskaro
