#version 120
// The output meshes: each cell of the output carries its lens's mapping as a quadratic in the cell's
// own coordinates (the linear part is interpolated, the rest is the same at every corner), and where
// it lies across the seam (clip y in the seam frame).
attribute vec2 position;
attribute vec2 texcoord;
attribute float seam;
attribute vec2 cell;
attribute vec2 twist;
attribute vec4 bulge;
varying vec2 v_texcoord;
varying float v_seam;
varying vec2 v_cell;
varying vec2 v_twist;
varying vec4 v_bulge;

void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  v_texcoord = texcoord;
  v_seam = seam;
  v_cell = cell;
  v_twist = twist;
  v_bulge = bulge;
}
