#version 120
// Re-projects an equirectangular picture through a rotation: each output point's direction on the
// sphere, turned by `tilt`, is looked up in the source picture. Both pictures share the engine's
// sphere convention (s along the longitude from 0 to 1, t from the top pole at 0 to the bottom at 1).
uniform sampler2D texture;
uniform mat3 tilt;
varying vec2 v_texcoord;

const float kPi = 3.14159265358979;

void main() {
  float theta0 = kPi * 0.5 - kPi * v_texcoord.y;
  float phi0 = 2.0 * kPi * v_texcoord.x;
  vec3 d = vec3(cos(theta0) * cos(phi0), sin(theta0), cos(theta0) * sin(phi0));
  vec3 p = tilt * d;
  float theta = asin(clamp(p.y, -1.0, 1.0));
  float phi = atan(p.z, p.x);
  gl_FragColor = texture2D(texture, vec2(fract(phi / (2.0 * kPi)), 0.5 - theta / kPi));
}
