#version 120
// One lens drawn straight into the output. Cells a lens covers alone are drawn opaque; in the band 1%
// of the height wide around the seam, lens B is blended over lens A with a weight going from 0 to 1
// (BLENDED).
uniform sampler2D texture;
varying vec2 v_texcoord;
varying float v_seam;
varying vec2 v_cell;
varying vec4 v_curve;

void main() {
  vec2 uv = v_texcoord + v_cell.x * v_curve.xy - v_cell.y * v_curve.zw;
  vec4 colour = texture2D(texture, uv);
#ifdef BLENDED
  gl_FragColor = vec4(colour.rgb, 1.0 - clamp(0.5 - v_seam / 0.02, 0.0, 1.0));
#else
  gl_FragColor = vec4(colour.rgb, 1.0);
#endif
}
