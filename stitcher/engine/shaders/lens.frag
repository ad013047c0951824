#version 120
// One lens drawn straight into the output. Lens A is drawn first and opaque; lens B is blended over it
// with a weight going from 0 to 1 across a band 1% of the height wide around the seam.
uniform sampler2D texture;
uniform float blend;
varying vec2 v_texcoord;
varying float v_seam;
varying vec2 v_cell;
varying vec4 v_curve;

void main() {
  vec2 uv = v_texcoord + v_cell.x * v_curve.xy - v_cell.y * v_curve.zw;
  vec4 colour = texture2D(texture, uv);
  float alpha = 1.0 - clamp(0.5 - v_seam / 0.02, 0.0, 1.0);
  gl_FragColor = vec4(colour.rgb, mix(1.0, alpha, blend));
}
