/*
 * Turns game-controller input into TGamepadButton presses through SDL2, which is loaded at run
 * time with dlopen. TGamepad owns a TGamepadState shared with a jthread that runs a TPoller.
 * SetActive sets State.Active under its lock and wakes that thread, which then opens every
 * attached controller or closes them all. While active, the poller reads SDL events every 10 ms,
 * maps buttons and left-stick tilts to presses, and repeats a held direction; each press reaches
 * the Pressed signal on that thread. OpenControllers reads the count of open controllers that the
 * poller keeps in State.Open.
 */
#include "Platform/Gamepad.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// SDL is loaded when the first gamepad starts, so that a system without it runs the launcher all the
// same; the library stays loaded (as SDL itself expects) for the rest of the run.
struct TSdl {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_PumpEvents) PumpEvents;
    decltype(&SDL_FlushEvents) FlushEvents;
    decltype(&SDL_PollEvent) PollEvent;
    decltype(&SDL_NumJoysticks) NumJoysticks;
    decltype(&SDL_IsGameController) IsGameController;
    decltype(&SDL_JoystickGetDeviceInstanceID) DeviceInstanceID;
    decltype(&SDL_GameControllerOpen) Open;
    decltype(&SDL_GameControllerClose) Close;
};

const TSdl* LoadSdl() {
    // The static is initialised once, thread-safely, on the first call. A missing library or any
    // missing symbol leaves it empty, so later calls return nullptr without trying again.
    static const std::optional<TSdl> sdl = []() -> std::optional<TSdl> {
        void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return std::nullopt;
        TSdl s{};
        bool ok = true;
        auto get = [&](auto& Fn, const char* Name) {
            // The symbol is cast to the member's own pointer type, taken from the reference.
            Fn = reinterpret_cast<std::remove_reference_t<decltype(Fn)>>(dlsym(lib, Name));
            ok = ok && Fn != nullptr;
        };
        get(s.SetHint, "SDL_SetHint");
        get(s.InitSubSystem, "SDL_InitSubSystem");
        get(s.QuitSubSystem, "SDL_QuitSubSystem");
        get(s.PumpEvents, "SDL_PumpEvents");
        get(s.FlushEvents, "SDL_FlushEvents");
        get(s.PollEvent, "SDL_PollEvent");
        get(s.NumJoysticks, "SDL_NumJoysticks");
        get(s.IsGameController, "SDL_IsGameController");
        get(s.DeviceInstanceID, "SDL_JoystickGetDeviceInstanceID");
        get(s.Open, "SDL_GameControllerOpen");
        get(s.Close, "SDL_GameControllerClose");
        if (!ok)
            return std::nullopt;
        return s;
    }();
    return sdl ? &*sdl : nullptr;
}

// A stick counts as tilted past this and as back in the middle below the second, so that a stick
// resting near the edge does not flicker.
constexpr Sint16 TiltOn = 16000;
constexpr Sint16 TiltOff = 8000;
// A held direction repeats like a held arrow key.
constexpr auto RepeatDelay = std::chrono::milliseconds(400);
constexpr auto RepeatInterval = std::chrono::milliseconds(110);
// How long the poller sleeps between event checks while active; it also bounds how late a repeat
// can fire.
constexpr auto PollInterval = std::chrono::milliseconds(10);

std::optional<TGamepadButton> ButtonOf(Uint8 Button) {
    switch (Button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return TGamepadButton::Up;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return TGamepadButton::Down;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return TGamepadButton::Left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return TGamepadButton::Right;
    case SDL_CONTROLLER_BUTTON_A: return TGamepadButton::Accept;
    case SDL_CONTROLLER_BUTTON_B: return TGamepadButton::Back;
    case SDL_CONTROLLER_BUTTON_Y: return TGamepadButton::Menu;
    case SDL_CONTROLLER_BUTTON_START: return TGamepadButton::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return TGamepadButton::PreviousPage;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return TGamepadButton::NextPage;
    default: return std::nullopt;
    }
}

// Only these four buttons repeat while held.
bool IsDirection(TGamepadButton Button) {
    return Button == TGamepadButton::Up || Button == TGamepadButton::Down || Button == TGamepadButton::Left ||
           Button == TGamepadButton::Right;
}

} // namespace

// Shared by TGamepad and its thread. Active and the wait on Wake are guarded by Lock, Open is
// atomic so that OpenControllers reads it without the lock, and Thread runs the poller.
struct TGamepadState {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Active = false;
    std::atomic<int> Open{0};
    std::jthread Thread;
};

namespace {

// Everything SDL is called from here, on the gamepad's own thread.
class TPoller {
public:
    TPoller(const TSdl& Sdl, TGamepadState& State, std::function<void(TGamepadButton)> Press)
        : FSdl(Sdl), FState(State), FPress(std::move(Press)) {}

    void Run(std::stop_token Stop) {
        // The poller's own view of Active. It changes only at the top of a pass, so devices are
        // opened and closed on this thread.
        bool active = false;
        while (!Stop.stop_requested()) {
            bool want;
            {
                std::unique_lock lock(FState.Lock);
                want = FState.Active;
            }
            if (want != active) {
                active = want;
                if (active)
                    OpenAll();
                else
                    CloseAll();
            }
            if (active) {
                SDL_Event event;
                while (FSdl.PollEvent(&event))
                    Handle(event);
                Repeat();
            }
            std::unique_lock lock(FState.Lock);
            // Wakes every 10 ms while active so that events and repeats are handled, but waits
            // without limit while inactive, until Active differs from this pass or a stop is
            // requested.
            auto changed = [&] { return Stop.stop_requested() || FState.Active != active; };
            if (active)
                FState.Wake.wait_for(lock, PollInterval, changed);
            else
                FState.Wake.wait(lock, changed);
        }
        // Controllers still open at stop are closed here, before the caller quits the subsystem.
        CloseAll();
    }

private:
    void OpenAll() {
        // What happened while closed is of no interest; the devices attached now are.
        FSdl.PumpEvents();
        FSdl.FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        for (int i = 0; i < FSdl.NumJoysticks(); ++i)
            OpenDevice(i);
    }

    void OpenDevice(int Index) {
        if (!FSdl.IsGameController(Index))
            return;
        const SDL_JoystickID id = FSdl.DeviceInstanceID(Index);
        // The instance id identifies one device across indexes, so a device opened by OpenAll and
        // then announced again by an added event is skipped.
        if (id < 0 || FOpen.count(id) != 0)
            return;
        if (SDL_GameController* controller = FSdl.Open(Index)) {
            FOpen[id] = controller;
            // The count is published after every open and close, for OpenControllers.
            FState.Open = static_cast<int>(FOpen.size());
        }
    }

    void CloseDevice(SDL_JoystickID Id) {
        const auto it = FOpen.find(Id);
        if (it == FOpen.end())
            return;
        FSdl.Close(it->second);
        FOpen.erase(it);
        FState.Open = static_cast<int>(FOpen.size());
        for (auto axis = FTilt.begin(); axis != FTilt.end();)
            axis = axis->first.first == Id ? FTilt.erase(axis) : std::next(axis);
        if (FHeldBy == Id)
            FHeld.reset();
    }

    void CloseAll() {
        while (!FOpen.empty())
            CloseDevice(FOpen.begin()->first);
        FTilt.clear();
        FHeld.reset();
    }

    void Handle(const SDL_Event& Event) {
        switch (Event.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // For an added device, which is a device index; for a removed one it is an instance
            // id, matching what OpenDevice and CloseDevice take.
            OpenDevice(Event.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            CloseDevice(Event.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            if (const auto button = ButtonOf(Event.cbutton.button))
                Press(Event.cbutton.which, *button);
            break;
        case SDL_CONTROLLERBUTTONUP:
            // A release ends the repeat only when it is the held button from the same controller;
            // releasing any other button leaves the repeat running.
            if (const auto button = ButtonOf(Event.cbutton.button); button && FHeld == button &&
                                                                     FHeldBy == Event.cbutton.which)
                FHeld.reset();
            break;
        case SDL_CONTROLLERAXISMOTION:
            Tilt(Event.caxis.which, Event.caxis.axis, Event.caxis.value);
            break;
        default:
            break;
        }
    }

    void Tilt(SDL_JoystickID Id, Uint8 Axis, Sint16 Value) {
        if (Axis != SDL_CONTROLLER_AXIS_LEFTX && Axis != SDL_CONTROLLER_AXIS_LEFTY)
            return;
        int& side = FTilt[{Id, Axis}];
        // Hysteresis: with side 1, a value of 12000 keeps 1 because it lies between 8000 and
        // 16000, 5000 returns to 0, and -16000 flips to -1. Only a change goes further.
        const int now = Value >= TiltOn ? 1 : Value <= -TiltOn ? -1 : (Value > -TiltOff && Value < TiltOff) ? 0 : side;
        if (now == side)
            return;
        const bool horizontal = Axis == SDL_CONTROLLER_AXIS_LEFTX;
        const auto Direction = [&](int Side) {
            return horizontal ? (Side < 0 ? TGamepadButton::Left : TGamepadButton::Right)
                              : (Side < 0 ? TGamepadButton::Up : TGamepadButton::Down);
        };
        // Leaving a side ends its repeat if this axis holds it, so a jump straight from -1 to 1
        // releases one direction and presses the other.
        if (side != 0 && FHeld == Direction(side) && FHeldBy == Id)
            FHeld.reset();
        side = now;
        if (now != 0)
            Press(Id, Direction(now));
    }

    void Press(SDL_JoystickID Id, TGamepadButton Button) {
        if (IsDirection(Button)) {
            FHeld = Button;
            FHeldBy = Id;
            // The direction becomes the held button. It is pressed now, again 400 ms later and
            // every 110 ms after that, each checked at the 10 ms poll.
            FNextRepeat = std::chrono::steady_clock::now() + RepeatDelay;
        }
        FPress(Button);
    }

    void Repeat() {
        if (!FHeld || std::chrono::steady_clock::now() < FNextRepeat)
            return;
        // The next repeat counts from now, not from the due time that was passed, so a late poll
        // causes no burst.
        FNextRepeat = std::chrono::steady_clock::now() + RepeatInterval;
        FPress(*FHeld);
    }

    const TSdl& FSdl;
    TGamepadState& FState;
    std::function<void(TGamepadButton)> FPress;
    std::map<SDL_JoystickID, SDL_GameController*> FOpen;
    std::map<std::pair<SDL_JoystickID, Uint8>, int> FTilt;
    std::optional<TGamepadButton> FHeld;
    // -1 while nothing is held.
    SDL_JoystickID FHeldBy = -1;
    std::chrono::steady_clock::time_point FNextRepeat;
};

} // namespace

TGamepad::TGamepad(QObject* Parent) : QObject(Parent), FState(std::make_shared<TGamepadState>()) {
    const TSdl* sdl = LoadSdl();
    if (sdl == nullptr)
        return;
    FState->Thread = std::jthread([this, sdl, state = FState.get()](std::stop_token Stop) {
        // The launcher handles its own signals; there is no SDL window whose focus would gate the events.
        sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        sdl->SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // If the subsystem fails to start, the thread just ends; the destructor still joins it.
        if (sdl->InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            return;
        // Pressed is emitted on this thread, not on the one that owns the object.
        TPoller(*sdl, *state, [this](TGamepadButton Button) { emit Pressed(Button); }).Run(Stop);
        sdl->QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    });
}

TGamepad::~TGamepad() {
    if (!FState->Thread.joinable())
        return;
    {
        std::lock_guard lock(FState->Lock);
        // The stop is requested under the lock, so the poller either sees it in its wait predicate
        // or is already waiting and gets the notify; without the lock the wake could fall between
        // the check and the wait.
        FState->Thread.request_stop();
    }
    FState->Wake.notify_all();
    // Joined here, before the members go, because the thread's lambda uses this to emit Pressed.
    FState->Thread.join();
}

void TGamepad::SetActive(bool Active) {
    {
        std::lock_guard lock(FState->Lock);
        // Set under the lock for the same reason as the stop in the destructor, then the poller is
        // woken.
        FState->Active = Active;
    }
    FState->Wake.notify_all();
}

int TGamepad::OpenControllers() const {
    return FState->Open;
}
