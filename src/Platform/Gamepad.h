#pragma once

#include <QObject>

#include <memory>

// Game controllers as a source of navigation presses. The devices are opened only while the launcher
// is active (SetActive), so that a running game has its controller to itself; controllers plugged in
// or pulled out while it runs come and go on their own. Where the system has no controller library or
// no controller is attached, nothing is pressed and nothing is printed.

enum class TGamepadButton {
    Up,
    Down,
    Left,
    Right,
    Accept,      // A
    Back,        // B
    Menu,        // Y
    Start,
    PreviousPage, // left shoulder
    NextPage,     // right shoulder
};

struct TGamepadState;

class TGamepad : public QObject {
    Q_OBJECT
public:
    explicit TGamepad(QObject* Parent = nullptr);
    ~TGamepad() override;

    // Opens the attached controllers (true) or closes them all (false); returns at once, the devices
    // follow on the gamepad's own thread.
    void SetActive(bool Active);
    // How many controllers are open right now (zero while inactive).
    int OpenControllers() const;

signals:
    // A button went down, or a stick was tilted past its dead zone; queued to the owner's thread.
    void Pressed(TGamepadButton Button);

private:
    std::shared_ptr<TGamepadState> FState;
};
