import { posthog } from "posthog-js";

export function trackSignup(plan: string) {
  posthog.capture("signup_started", { plan });
}
