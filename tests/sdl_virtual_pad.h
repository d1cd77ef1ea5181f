// A virtual SDL gamepad for tests: every standard button and axis, an
// optional gyroscope, identified by name and product id.
#pragma once

#include <SDL3/SDL.h>

inline SDL_JoystickID vx_attach_virtual_gamepad(const char *name, Uint16 product, bool gyro = false,
                                                bool (*rumble)(void *, Uint16, Uint16) = nullptr) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.vendor_id = 0x1209;
    desc.product_id = product;
    desc.name = name;
    SDL_VirtualJoystickSensorDesc sensor{SDL_SENSOR_GYRO, 200.0f};
    if (gyro) {
        desc.nsensors = 1;
        desc.sensors = &sensor;
    }
    desc.Rumble = rumble;
    return SDL_AttachVirtualJoystick(&desc);
}
