// Where the compositor places every window itself (Wayland), the notes can neither hang in
// their column nor stay on top, and each lands where the compositor likes, over the others.
// There they live in one window instead, in the same column, and the user moves them as one.
#pragma once

#include <QWidget>

#include <optional>

class TMainForm;

class TFusenHolder : public QWidget {
    Q_OBJECT
public:
    // Whether the notes are gathered: where the compositor places the windows, unless set.
    static bool Gathering();
    // Gathers (or not) whatever the display; nullopt goes back to asking the display.
    static void SetGathering(std::optional<bool> on);
    // The controller's holder, made on first need and gone with the controller.
    static TFusenHolder &Of(TMainForm &controller);

    ~TFusenHolder() override;

    // Takes the note in as a part of this window; it shows when the note is shown.
    void Adopt(QWidget *note);
    // The shown notes in the order mail, schedule, message, approval, one under the other,
    // Margin pixels from the edges and from each other; the holder just large enough, and
    // out of sight while no note is shown.
    void Arrange();
    static constexpr int Margin = 5;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    explicit TFusenHolder(TMainForm &controller);
    // Once per holder, when the first note appears: what the desktop does not allow.
    void Notice();

    TMainForm &m_controller;
    bool m_told = false;
    bool m_arranging = false;
    bool m_closing = false;
};
