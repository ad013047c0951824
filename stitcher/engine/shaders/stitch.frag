#version 120
// Blends lens A (lower half) and lens B (upper half) across a band 1% of the height wide around the
// seam. The seam table moves each side by half the measured gap, in opposite directions: full at the
// seam row, fading out towards t = 0.3 (lens A) and t = 0.7 (lens B) through the table's linear filter.
uniform sampler2D textureA;
uniform sampler2D textureB;
uniform sampler2D stitchTable;
varying vec2 v_texcoord;
varying float v_pos_y;

void main() {
  vec4 o = (texture2D(stitchTable, v_texcoord) - vec4(0.5)) / 24.0;
  vec4 colA = texture2D(textureA, vec2(v_texcoord.s - o.b / 2.0, v_texcoord.t - o.a / 2.0));
  vec4 colB = texture2D(textureB, vec2(v_texcoord.s + o.r / 2.0, v_texcoord.t + o.g / 2.0));
  colA.a = 1.0;
  colB.a = 1.0;
  float alpha = 1.0 - clamp(0.5 - v_pos_y / 0.02, 0.0, 1.0);
  gl_FragColor = colA * (1.0 - alpha) + colB * alpha;
}
