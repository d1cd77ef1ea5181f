/*
 * Plays a wheel's motor commands as two SDL effects, a constant push and a spring. Opening creates
 * them at zero strength and keeps their ids in the player's record; the backend's play call then
 * updates and restarts them, and stop halts them. The record is the backend's context, so it must
 * outlive the backend.
 */
#include "psx_jogcon_ffb_sdl.h"

#include <SDL3/SDL_haptic.h>

#include "psx_haptic.h"

namespace {

SDL_HapticEffect constant_template(s16 level, u32 duration_ms) {
    SDL_HapticEffect effect{};
    effect.type = SDL_HAPTIC_CONSTANT;
    effect.constant.type = SDL_HAPTIC_CONSTANT;
    effect.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    effect.constant.direction.dir[0] = 1;
    effect.constant.length = duration_ms;
    effect.constant.level = level;
    return effect;
}

// Both sides get the same coefficient and full saturation, so the pull is equal in either
// direction. Only index 0, the first axis, is filled in.
SDL_HapticEffect spring_template(s16 coefficient, u32 duration_ms) {
    SDL_HapticEffect effect{};
    effect.type = SDL_HAPTIC_SPRING;
    effect.condition.type = SDL_HAPTIC_SPRING;
    effect.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    effect.condition.length = duration_ms;
    effect.condition.right_sat[0] = 0xFFFF;
    effect.condition.left_sat[0] = 0xFFFF;
    effect.condition.right_coeff[0] = coefficient;
    effect.condition.left_coeff[0] = coefficient;
    return effect;
}

void play_one(SDL_Haptic *haptic, int id, s16 value, const SDL_HapticEffect &effect) {
    const PsxHapticOps &ops = psx_haptic_ops();
    // A negative id means the device lacks this effect or it could not be created.
    if (id < 0) return;
    if (value == 0) {
        ops.stop_effect(haptic, id);
        return;
    }
    // Failures are left alone: the next command tries again.
    ops.update_effect(haptic, id, &effect);
    // One iteration lasts the effect's own length, so the force ends by itself unless another
    // command restarts it.
    ops.run_effect(haptic, id, 1);
}

void ffb_play(void *context, const PsxJogconFfb *command, u32 duration_ms) {
    auto *record = static_cast<PlayerHaptic *>(context);
    if (!record || !record->haptic || !command) return;
    play_one(record->haptic, record->constant_effect, command->constant,
             constant_template(command->constant, duration_ms));
    play_one(record->haptic, record->spring_effect, command->spring, spring_template(command->spring, duration_ms));
}

void ffb_stop(void *context) {
    auto *record = static_cast<PlayerHaptic *>(context);
    if (record && record->haptic) psx_haptic_ops().stop_effects(record->haptic);
}

}  // namespace

// The record is reset before anything can fail, so a failed open leaves it closed. A record that
// is still open has to be closed first, because its handle is overwritten here.
int psx_jogcon_haptic_open(PlayerHaptic *record, SDL_Joystick *joystick) {
    if (!record) return 0;
    *record = {nullptr, -1, -1};
    if (!joystick) return 0;
    const PsxHapticOps &ops = psx_haptic_ops();
    if (!ops.init()) return 0;
    SDL_Haptic *haptic = ops.open_from_joystick(joystick);
    if (!haptic) return 0;
    const u32 features = ops.features(haptic);
    int constant = -1;
    int spring = -1;
    if (features & SDL_HAPTIC_CONSTANT) {
        const SDL_HapticEffect effect = constant_template(0, PSX_JOGCON_FFB_EFFECT_MS);
        constant = ops.create_effect(haptic, &effect);
    }
    if (features & SDL_HAPTIC_SPRING) {
        const SDL_HapticEffect effect = spring_template(0, PSX_JOGCON_FFB_EFFECT_MS);
        spring = ops.create_effect(haptic, &effect);
    }
    // One effect is enough: a device with only a constant force stays open with a spring id of -1.
    // With neither, the handle is closed here because the record never receives it.
    if (constant < 0 && spring < 0) {
        ops.close(haptic);
        return 0;
    }
    *record = {haptic, constant < 0 ? -1 : constant, spring < 0 ? -1 : spring};
    return 1;
}

void psx_jogcon_haptic_close(PlayerHaptic *record) {
    if (!record) return;
    if (record->haptic) {
        const PsxHapticOps &ops = psx_haptic_ops();
        ops.stop_effects(record->haptic);
        ops.close(record->haptic);
    }
    *record = {nullptr, -1, -1};
}

void psx_jogcon_haptic_backend(PsxJogconFfbBackend *backend, PlayerHaptic *record) {
    if (!backend) return;
    *backend = {record, ffb_play, ffb_stop};
}
