#version 120
// Shared by every program of the engine: the position is already in clip space.
attribute vec3 position;
attribute vec2 texcoord;
varying vec2 v_texcoord;
varying float v_pos_y;

void main() {
  gl_Position = vec4(position, 1.0);
  v_texcoord = texcoord;
  v_pos_y = position.y;
}
