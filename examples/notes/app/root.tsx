import { Outlet } from "@remix-run/react";
import { Header } from "./components/Header";

export default function App() {
  return (
    <html lang="en">
      <body>
        <Header />
        <Outlet />
      </body>
    </html>
  );
}
