/*
 * Drives TGamepad with an SDL virtual game controller. The fixture starts SDL's controller
 * subsystem, creates the gamepad and records every Pressed signal into Received. Attach, Detach
 * and Click plug in the virtual pad, change its state and wait for the gamepad to react. The tests
 * check which buttons and stick moves become navigation presses, that SetActive(false) closes
 * controllers and drops input, and that plugging and unplugging are followed while active.
 */
#include "Platform/Gamepad.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <vector>

namespace {

// A virtual controller of SDL's, in the same SDL the gamepad loads.
class GamepadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dummy video driver lets SDL run without a display, and the hint keeps SDL from
        // installing its own signal handlers.
        qputenv("SDL_VIDEODRIVER", "dummy");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Made ready here before the gamepad's thread starts: SDL's initialisation must not run on two
        // threads at once (the launcher itself touches SDL on that thread alone).
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        Pad = std::make_unique<TGamepad>();
        QObject::connect(Pad.get(), &TGamepad::Pressed, [this](TGamepadButton Button) { Received.push_back(Button); });
    }
    void TearDown() override {
        // The virtual pad is removed and the gamepad destroyed before the subsystem is shut down,
        // reversing the order of SetUp and Attach.
        Detach();
        Pad.reset();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    void Attach() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // Every controller axis and button index exists, so any SDL_GameControllerButton or axis
        // can be set on it.
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Virtual pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        Stick = SDL_JoystickOpen(index);
        ASSERT_NE(Stick, nullptr) << SDL_GetError();
        // The instance ID names this device for as long as it is attached, whereas device indexes
        // shift as joysticks come and go.
        Id = SDL_JoystickInstanceID(Stick);
    }
    void Detach() {
        if (Stick == nullptr)
            return;
        SDL_JoystickClose(Stick);
        Stick = nullptr;
        // Detaching needs the device index, found from Id; the test's own handle is closed first.
        SDL_JoystickDetachVirtual(DeviceIndex());
    }
    int DeviceIndex() const {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == Id)
                return i;
        // -1 when no joystick has that instance ID.
        return -1;
    }
    // Presses and releases a button, the press seen by the gamepad before the release and the release
    // seen before the next press (the pumping thread updates the state of every open joystick).
    bool Click(SDL_GameControllerButton Button) {
        const size_t before = Received.size();
        SDL_JoystickSetVirtualButton(Stick, Button, SDL_PRESSED);
        // The release is sent only after the press has produced a signal, so the gamepad cannot
        // miss a press that was already over.
        const bool seen = WaitFor([&] { return Received.size() > before; });
        SDL_JoystickSetVirtualButton(Stick, Button, SDL_RELEASED);
        // WaitFor runs first, so the release is always awaited; the result is true only if both
        // the press and the release were seen.
        return WaitFor([&] { return SDL_JoystickGetButton(Stick, Button) == SDL_RELEASED; }) && seen;
    }

    std::unique_ptr<TGamepad> Pad;
    std::vector<TGamepadButton> Received;
    SDL_Joystick* Stick = nullptr;
    SDL_JoystickID Id = -1;
};

TEST_F(GamepadTest, ButtonsAndLeftStickBecomeNavigationPresses) {
    Attach();
    Pad->SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return Pad->OpenControllers() == 1; }));

    struct TCase {
        const char* Name;
        int Button;  // or -1 for the stick
        int Axis;
        Sint16 Value;
        TGamepadButton Expected;
    };
    const TCase cases[] = {
        {"d-pad up", SDL_CONTROLLER_BUTTON_DPAD_UP, 0, 0, TGamepadButton::Up},
        {"d-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, 0, TGamepadButton::Down},
        {"d-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, 0, TGamepadButton::Left},
        {"d-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0, 0, TGamepadButton::Right},
        {"A", SDL_CONTROLLER_BUTTON_A, 0, 0, TGamepadButton::Accept},
        {"B", SDL_CONTROLLER_BUTTON_B, 0, 0, TGamepadButton::Back},
        {"Y", SDL_CONTROLLER_BUTTON_Y, 0, 0, TGamepadButton::Menu},
        {"Start", SDL_CONTROLLER_BUTTON_START, 0, 0, TGamepadButton::Start},
        {"left shoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0, 0, TGamepadButton::PreviousPage},
        {"right shoulder", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0, 0, TGamepadButton::NextPage},
        {"stick left", -1, SDL_CONTROLLER_AXIS_LEFTX, -32768, TGamepadButton::Left},
        {"stick right", -1, SDL_CONTROLLER_AXIS_LEFTX, 32767, TGamepadButton::Right},
        {"stick up", -1, SDL_CONTROLLER_AXIS_LEFTY, -32768, TGamepadButton::Up},
        {"stick down", -1, SDL_CONTROLLER_AXIS_LEFTY, 32767, TGamepadButton::Down},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Received.clear();
        if (c.Button >= 0) {
            ASSERT_TRUE(Click(static_cast<SDL_GameControllerButton>(c.Button)));
        } else {
            // Full deflection of the left stick, -32768 or 32767, must count as a direction press.
            SDL_JoystickSetVirtualAxis(Stick, c.Axis, c.Value);
            ASSERT_TRUE(WaitFor([&] { return !Received.empty(); }));
            SDL_JoystickSetVirtualAxis(Stick, c.Axis, 0);
            // The stick is centred again and waited for, so the next case starts from rest.
            ASSERT_TRUE(WaitFor([&] { return SDL_JoystickGetAxis(Stick, c.Axis) == 0; }));
        }
        // Only the first press of each case is compared.
        EXPECT_EQ(Received.front(), c.Expected);
    }

    // Buttons without a meaning and the right stick press nothing: held while A goes down, they reach
    // the gamepad no later than A does.
    Received.clear();
    SDL_JoystickSetVirtualAxis(Stick, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    SDL_JoystickSetVirtualButton(Stick, SDL_CONTROLLER_BUTTON_X, SDL_PRESSED);
    SDL_JoystickSetVirtualButton(Stick, SDL_CONTROLLER_BUTTON_BACK, SDL_PRESSED);
    ASSERT_TRUE(Click(SDL_CONTROLLER_BUTTON_A));
    // Had X, Back or the right stick produced anything, it would sit before Accept in Received.
    EXPECT_EQ(Received, std::vector<TGamepadButton>{TGamepadButton::Accept});
}

TEST_F(GamepadTest, ControllersAreClosedWhileInactiveAndPressesThenIgnored) {
    Attach();
    Pad->SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return SDL_GameControllerFromInstanceID(Id) != nullptr; }));

    Pad->SetActive(false);
    ASSERT_TRUE(WaitFor([&] { return Pad->OpenControllers() == 0; }));
    // A game started now would have the controller to itself.
    EXPECT_TRUE(WaitFor([&] { return SDL_GameControllerFromInstanceID(Id) == nullptr; }));
    SDL_JoystickSetVirtualButton(Stick, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
    // This press happens while inactive and must not show up, not even after reactivation.
    SDL_JoystickSetVirtualButton(Stick, SDL_CONTROLLER_BUTTON_B, SDL_RELEASED);

    Pad->SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return Pad->OpenControllers() == 1; }));
    ASSERT_TRUE(Click(SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(Received, std::vector<TGamepadButton>{TGamepadButton::Accept});
}

TEST_F(GamepadTest, HotPluggedControllersComeAndGo) {
    // Activated before the pad exists, so the controller must be picked up as it is plugged in.
    Pad->SetActive(true);
    Attach();
    ASSERT_TRUE(WaitFor([&] { return Pad->OpenControllers() == 1; }));
    ASSERT_TRUE(Click(SDL_CONTROLLER_BUTTON_Y));

    Detach();
    ASSERT_TRUE(WaitFor([&] { return Pad->OpenControllers() == 0; }));

    // Attach records a new Id for the re-plugged pad.
    Attach();
    ASSERT_TRUE(WaitFor([&] { return Pad->OpenControllers() == 1; }));
    ASSERT_TRUE(Click(SDL_CONTROLLER_BUTTON_A));
    // Received is not cleared in between, so it holds both presses in order.
    EXPECT_EQ(Received, (std::vector<TGamepadButton>{TGamepadButton::Menu, TGamepadButton::Accept}));
}

} // namespace
