#version 120
// The output meshes: each cell carries its lens's mapping as a quadratic in the cell's own coordinates
// (ξ, η), given as parts that are all linear in the cell: the source coordinate is
// texcoord + ξ · curve.xy − η · curve.zw. `seam` is where the point lies across the seam (clip y in the
// seam frame).
attribute vec2 position;
attribute vec2 texcoord;
attribute float seam;
attribute vec2 cell;
attribute vec4 curve;
varying vec2 v_texcoord;
varying float v_seam;
varying vec2 v_cell;
varying vec4 v_curve;

void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  v_texcoord = texcoord;
  v_seam = seam;
  v_cell = cell;
  v_curve = curve;
}
