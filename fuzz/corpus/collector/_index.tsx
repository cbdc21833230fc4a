import type { MetaFunction } from "@remix-run/node";
import { SignupForm } from "~/components/forms";
import { trackSignup } from "#lib/analytics";

export const meta: MetaFunction = () => [{ title: "Home" }];

export default function Index() {
  const heroTitle = "Welcome back";
  return (
    <main>
      <button data-testid="submit" onClick={() => trackSignup("free")}>
        Get started
      </button>
      <SignupForm />
      <p>Get started</p>
    </main>
  );
}
