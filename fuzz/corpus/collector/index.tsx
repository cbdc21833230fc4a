import { Button } from "../Button";
import { helper } from "./helper.test";
import { fixture } from "../../routes/__tests__/fixture";

export function SignupForm() {
  return (
    <form>
      <input placeholder="Email address" data-testid="email" />
      <Button label="Create account" />
    </form>
  );
}
