// The engine functions for music, the PC speaker and WAV files, registered
// by the host from script_bindings like the others.
#pragma once

#include <lua.hpp>

int lua_ql_pc_speaker_tone(lua_State *L);
int lua_ql_pc_speaker_stop(lua_State *L);
int lua_ql_rad_load(lua_State *L);
int lua_ql_rad_play(lua_State *L);
int lua_ql_rad_stop(lua_State *L);
int lua_ql_rad_get_path(lua_State *L);
int lua_ql_rad_get_volume(lua_State *L);
int lua_ql_rad_set_volume(lua_State *L);
int lua_ql_rad_get_position(lua_State *L);
int lua_ql_rad_set_position(lua_State *L);
int lua_ql_rad_fade_in(lua_State *L);
int lua_ql_rad_fade_out(lua_State *L);
int lua_ql_wave(lua_State *L);
int lua_ql_pc_speaker_play_sample(lua_State *L);
int lua_ql_pc_speaker_play_data(lua_State *L);
int lua_ql_pc_speaker_load_ifs(lua_State *L);
int lua_ql_pc_speaker_data(lua_State *L);

// The release functions of QLWave and QLPCSpeakerData handles.
int lua_ql_wave_gc(lua_State *L);
int lua_ql_pc_speaker_data_gc(lua_State *L);
