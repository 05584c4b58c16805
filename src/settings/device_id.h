// The desktop's own device id, which runs give to their parameters of the "device" type.
//
// It belongs to the store's names but lives in the settings library: its fallback is the
// settings' device label, and the settings already build on the store, so defining it here keeps
// the dependency pointing one way (settings -> store).
#pragma once

#include <string>

#include "model/button_def.h"

namespace store {

// The trimmed "desk_id" of channel.json (store::channel_desk_id), else settings::device_label().
// Reads the file on every call.
std::string self_device_id();

// Sets the value of every parameter of type "device" to self_device_id(), whatever was given:
// a run's device parameters always name the desktop that runs it. Reads the file at most once.
void fill_device_params(const model::ButtonDef& def, model::ParamValues& values);

}  // namespace store
